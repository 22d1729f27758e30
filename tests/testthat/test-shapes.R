# The shapes R users hold points in, each against the three-vector call.

pts <- list(x = c(0.5, 3, -2, 7.25), y = c(1, 4, 0.25, -3), size = c(2, 0.5, 3, 1))
three <- function(root, size = pts$size) {
  pair_function(root)(pts$x, pts$y, size)
}

# A spatstat-style point pattern, built by hand: the package looks only at
# the class and the components x, y and marks.
fake_ppp <- function(marks = NULL) {
  structure(list(window = NULL, n = length(pts$x), x = pts$x, y = pts$y,
                 markformat = if (is.null(marks)) "none"
                              else if (is.data.frame(marks)) "dataframe" else "vector",
                 marks = marks),
            class = "ppp")
}

# sf's points, built by hand as sf stores them, so that reading them is
# tested without sf: an sfc is a list of classed numeric vectors with a CRS.
wkt1_geog <- paste0('GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]],',
                    'PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]]')
fake_crs <- function(wkt = NA_character_) {
  structure(list(input = NA_character_, wkt = wkt), class = "crs")
}
fake_sfc <- function(coords = cbind(pts$x, pts$y), crs = fake_crs()) {
  dim <- c("XY", "XYZ", "XYZM")[ncol(coords) - 1L]
  g <- lapply(seq_len(nrow(coords)), function(i) {
    structure(coords[i, ], class = c(dim, "POINT", "sfg"))
  })
  structure(g, class = c("sfc_POINT", "sfc"), precision = 0, crs = crs,
            n_empty = sum(is.na(coords[, 1L])))
}
fake_sf <- function(...) {
  d <- data.frame(...)
  d$geometry <- fake_sfc()
  structure(d, sf_column = "geometry", class = c("sf", "data.frame"))
}

# The points as a data frame, with a text column and a column of sizes.
pts_frame <- data.frame(id = letters[1:4], x = pts$x, y = pts$y, dbh = pts$size)
real_sf <- function(...) sf::st_as_sf(pts_frame, coords = c("x", "y"), ...)
real_sp <- function() {
  sp::SpatialPointsDataFrame(cbind(pts$x, pts$y), pts_frame[c("id", "dbh")])
}

# Runs check(row, name) for each row whose packages (row$needs) are
# installed, then reports the rows left out as a skip.
run_rows <- function(rows, check) {
  left_out <- character(0)
  for (what in names(rows)) {
    needs <- rows[[what]]$needs
    if (!all(vapply(needs, requireNamespace, NA, quietly = TRUE))) {
      left_out <- c(left_out, sprintf("%s (needs %s)", what, paste(needs, collapse = ", ")))
      next
    }
    check(rows[[what]], what)
  }
  if (length(left_out)) skip(paste("not installed for rows", paste(left_out, collapse = "; ")))
}

test_that("every shape of points and sizes gives the bits of the three-vector call", {
  sizes <- list(size = pts$size)
  by_name <- list(size = "dbh")
  shapes <- list(
    matrix = list(args = function() c(list(cbind(pts$x, pts$y)), sizes)),
    named_columns = list(args = function() c(list(cbind(x = pts$x, y = pts$y)), sizes)),
    integer_matrix = list(args = function() c(list(cbind(1:4, 4:1)), sizes),
                          expect = list(x = 1:4, y = 4:1)),
    data_frame = list(args = function() c(list(data.frame(x = pts$x, y = pts$y)), sizes)),
    data_frame_extra_columns = list(args = function() {
      c(list(data.frame(id = 4:1, y = pts$y, x = pts$x, z = "a")), sizes)
    }),
    data_frame_two_columns = list(args = function() {
      c(list(data.frame(lon = pts$x, lat = pts$y)), sizes)
    }),
    data_frame_upper_XY = list(args = function() {
      c(list(data.frame(id = 1:4, Y = pts$y, X = pts$x)), sizes)
    }),
    data_frame_size_column = list(args = function() c(list(pts_frame), by_name)),
    data_frame_integer_size_column = list(
      args = function() list(transform(pts_frame, n = 4:1), size = "n"),
      expect = list(x = pts$x, y = pts$y, size = 4:1)),
    list = list(args = function() c(list(list(x = pts$x, y = pts$y)), sizes)),
    list_size_component = list(args = function() {
      c(list(list(x = pts$x, y = pts$y, dbh = pts$size)), by_name)
    }),
    ppp = list(args = function() c(list(fake_ppp()), sizes)),
    ppp_with_factor_marks = list(args = function() c(list(fake_ppp(factor(letters[1:4]))), sizes)),
    ppp_mark_column = list(args = function() {
      c(list(fake_ppp(data.frame(h = 4:1, dbh = pts$size))), by_name)
    }),
    sfc_by_hand = list(args = function() c(list(fake_sfc()), sizes)),
    sfc_xyz_by_hand = list(args = function() {
      c(list(fake_sfc(cbind(pts$x, pts$y, 9))), sizes)
    }),
    # A GEOMETRY vector is read when every geometry in it is a point.
    sfc_geometry_by_hand = list(args = function() {
      c(list(`class<-`(fake_sfc(), c("sfc_GEOMETRY", "sfc"))), sizes)
    }),
    sf_by_hand = list(args = function() c(list(fake_sf(dbh = pts$size)), by_name)),
    tibble = list(args = function() c(list(tibble::tibble(x = pts$x, y = pts$y)), sizes),
                  needs = "tibble"),
    tibble_XY_size_column = list(args = function() {
      list(tibble::tibble(X = pts$x, Y = pts$y, dbh = pts$size), size = "dbh")
    }, needs = "tibble"),
    sf = list(args = function() c(list(real_sf(crs = 32633)), sizes), needs = "sf"),
    sf_size_column = list(args = function() c(list(real_sf(crs = 32633)), by_name), needs = "sf"),
    sf_without_crs = list(args = function() c(list(real_sf()), by_name), needs = "sf"),
    sf_tibble = list(args = function() {
      list(sf::st_as_sf(tibble::as_tibble(pts_frame), coords = c("x", "y"), crs = 3857),
           size = "dbh")
    }, needs = c("sf", "tibble")),
    sfc = list(args = function() c(list(sf::st_geometry(real_sf(crs = 27700))), sizes),
               needs = "sf"),
    sfc_geometry_of_points = list(args = function() {
      c(list(sf::st_cast(sf::st_geometry(real_sf(crs = 32633)), "GEOMETRY")), sizes)
    }, needs = "sf"),
    sf_geometry_of_points = list(args = function() {
      s <- real_sf(crs = 32633)
      sf::st_geometry(s) <- sf::st_cast(sf::st_geometry(s), "GEOMETRY")
      list(s, size = "dbh")
    }, needs = "sf"),
    sf_xyz = list(args = function() {
      list(sf::st_as_sf(transform(pts_frame, z = 1:4), coords = c("x", "y", "z"), crs = 32633),
           size = "dbh")
    }, needs = "sf"),
    sfc_xyzm = list(args = function() {
      c(list(sf::st_sfc(lapply(1:4, function(i) {
        sf::st_point(c(pts$x[i], pts$y[i], 5, 6), dim = "XYZM")
      }))), sizes)
    }, needs = "sf"),
    sp_points = list(args = function() c(list(sp::SpatialPoints(cbind(pts$x, pts$y))), sizes),
                     needs = "sp"),
    sp_points_data_frame = list(args = function() c(list(real_sp()), by_name), needs = "sp"),
    sp_projected = list(args = function() {
      p <- real_sp()
      sp::proj4string(p) <- sp::CRS("+proj=utm +zone=33 +datum=WGS84")
      c(list(p), by_name)
    }, needs = "sp"),
    sp_three_coordinates = list(args = function() {
      c(list(sp::SpatialPoints(cbind(pts$x, pts$y, 9))), sizes)
    }, needs = "sp"),
    sp_pixel_centres = list(args = function() {
      grid <- cbind(c(0, 2, 0, 2), c(0, 0, 2, 2))
      list(sp::SpatialPixelsDataFrame(grid, data.frame(dbh = pts$size)), size = "dbh")
    }, expect = function() list(x = c(0, 2, 0, 2), y = c(0, 0, 2, 2), size = pts$size),
    needs = "sp"),
    sp_from_sf = list(args = function() {
      c(list(methods::as(real_sf(crs = 32633), "Spatial")), by_name)
    }, needs = c("sf", "sp")),
    finpines = list(args = function() {
      list(spatstat.data::finpines, size = "height")
    }, expect = function() {
      p <- spatstat.data::finpines
      list(x = p$x, y = p$y, size = p$marks$height)
    }, needs = "spatstat.data")
  )
  run_rows(shapes, function(s, what) {
    xy <- if (is.function(s$expect)) s$expect() else c(s$expect, pts)
    for (root in c(FALSE, TRUE)) {
      expected <- pair_function(root)(as.double(xy$x), as.double(xy$y), as.double(xy$size))
      expect_same_bits(do.call(pair_function(root), s$args()), expected)
    }
  })
})

test_that("sf points read without sf give the bits sf::st_coordinates gives", {
  skip_if_not_installed("sf")
  # Values whose bits a conversion could change: a subnormal, -0, huge ones.
  cx <- c(1e-310, -0, 1.7e308, -123456.789, 0.1)
  cy <- c(3, 1e300, -5e-324, 2^52 + 1, NA)
  for (dim in c("XY", "XYZ", "XYM", "XYZM")) {
    extra <- matrix(7, 5, nchar(dim) - 2L)
    g <- sf::st_sfc(lapply(1:5, function(i) sf::st_point(c(cx[i], cy[i], extra[i, ]), dim = dim)))
    m <- unname(sf::st_coordinates(g))
    expect_true(identical(vembrale:::sfc_numbers(g, "x", quote(f())),
                          list(x = m[, 1], y = m[, 2]), num.eq = FALSE), label = dim)
  }
})

test_that("a marked pattern's numeric marks are the sizes unless size is given", {
  p <- fake_ppp(marks = pts$size)
  for (root in c(FALSE, TRUE)) {
    expect_same_bits(pair_function(root)(p), three(root))
    expect_same_bits(pair_function(root)(p, size = 2), three(root, rep(2, 4)))
  }
  expect_error(lspairdist(fake_ppp()), "no numeric marks")
  expect_error(lspairdist(fake_ppp(factor(1:4))), "no numeric marks")
  expect_error(lspairdist(fake_ppp(1:3)), "the pattern's marks must have length 1 or 4")
})

test_that("a real spatstat pattern works as the hand-built one does", {
  skip_if_not_installed("spatstat.geom")
  p <- spatstat.geom::ppp(pts$x, pts$y, window = spatstat.geom::owin(c(-5, 10), c(-5, 10)),
                          marks = pts$size)
  expect_same_bits(lspairdistla(p), three(TRUE))
  expect_identical(lspairdist(p)$eud, unname(spatstat.geom::pairdist(p)))
})

test_that("a single size is recycled to every point", {
  for (size in list(2, 2L, NA_real_)) {
    expect_same_bits(lspairdist(pts$x, pts$y, size), three(FALSE, rep(as.double(size), 4)))
  }
  expect_identical(lspairdist(5, 6, 3), list(lsd = matrix(0), eud = matrix(0)))
  none <- list(lsd = matrix(0, 0, 0), eud = matrix(0, 0, 0))
  expect_identical(lspairdist(numeric(0), numeric(0), 1), none)
  expect_identical(lspairdist(fake_sfc(matrix(0, 0, 2)), size = 1), none)
  expect_identical(lspairdist(fake_sf(dbh = pts$size)[0, ], size = "dbh"), none)
  if (requireNamespace("sf", quietly = TRUE)) {
    expect_identical(lspairdist(real_sf(crs = 32633)[0, ], size = "dbh"), none)
    expect_identical(lspairdist(sf::st_sfc(), size = 1), none)
  }
})

test_that("point names become the dimnames of both matrices", {
  ab <- c("a", "b", "c", "d")
  cases <- list(
    names_of_x = list(args = list(setNames(pts$x, ab), pts$y, pts$size), names = ab),
    names_of_y = list(args = list(pts$x, setNames(pts$y, ab), pts$size), names = ab),
    x_names_first = list(args = list(setNames(pts$x, ab), setNames(pts$y, rev(ab)), pts$size),
                         names = ab),
    matrix_rownames = list(args = list(`rownames<-`(cbind(pts$x, pts$y), ab), size = pts$size),
                           names = ab),
    matrix_counting_rownames = list(args = list(`rownames<-`(cbind(pts$x, pts$y), 1:4),
                                                size = pts$size), names = NULL),
    data_frame_row_names = list(args = list(data.frame(x = pts$x, y = pts$y, row.names = ab),
                                            size = pts$size), names = ab),
    data_frame_automatic = list(args = list(data.frame(x = pts$x, y = pts$y), size = pts$size),
                                names = NULL),
    data_frame_subset = list(args = list(data.frame(x = c(9, pts$x), y = c(9, pts$y))[-1, ],
                                         size = pts$size), names = as.character(2:5)),
    list_names = list(args = list(list(x = setNames(pts$x, ab), y = pts$y), size = pts$size),
                      names = ab),
    sizes_names_ignored = list(args = list(pts$x, pts$y, setNames(pts$size, ab)), names = NULL),
    sf_by_hand_automatic = list(args = list(fake_sf(id = 1:4), size = pts$size), names = NULL),
    sf_by_hand_row_names = list(args = list(`row.names<-`(fake_sf(id = 1:4), ab), size = pts$size),
                                names = ab),
    sf_by_hand_integer_row_names = list(args = list(structure(fake_sf(id = 1:4), row.names = 2:5),
                                                    size = pts$size), names = as.character(2:5)),
    sf_by_hand_counting_row_names = list(args = list(structure(fake_sf(id = 1:4), row.names = 1:4),
                                                     size = pts$size), names = NULL),
    sfc_by_hand_names = list(args = list(setNames(fake_sfc(), ab), size = pts$size), names = ab),
    tibble = list(args = function() list(tibble::tibble(x = pts$x, y = pts$y), size = pts$size),
                  names = NULL, needs = "tibble"),
    sf_row_names = list(args = function() {
      s <- real_sf(crs = 32633)
      row.names(s) <- ab
      list(s, size = "dbh")
    }, names = ab, needs = "sf"),
    sf_automatic = list(args = function() list(real_sf(), size = "dbh"), names = NULL,
                        needs = "sf"),
    sp_data_row_names = list(args = function() {
      list(sp::SpatialPointsDataFrame(cbind(pts$x, pts$y),
                                      data.frame(dbh = pts$size, row.names = ab)), size = "dbh")
    }, names = ab, needs = "sp"),
    sp_data_automatic = list(args = function() list(real_sp(), size = "dbh"), names = NULL,
                             needs = "sp"),
    sp_coordinate_row_names = list(args = function() {
      list(sp::SpatialPoints(`rownames<-`(cbind(pts$x, pts$y), ab)), size = pts$size)
    }, names = ab, needs = "sp")
  )
  run_rows(cases, function(k, what) {
    args <- if (is.function(k$args)) k$args() else k$args
    for (root in c(FALSE, TRUE)) {
      expected <- three(root)
      if (!is.null(k$names)) {
        expected <- lapply(expected, `dimnames<-`, list(k$names, k$names))
      }
      expect_same_bits(do.call(pair_function(root), args), expected)
    }
  })
})

test_that("names are set without copying either matrix", {
  skip_if_not_installed("bench")
  skip_if_not(capabilities("profmem"), "R built without memory profiling")
  n <- 2000
  x <- setNames(runif(n), paste0("p", seq_len(n)))
  y <- runif(n)
  size <- runif(n)
  out <- 16 * n^2 + 8 * n
  for (f in list(lspairdist, lspairdistla)) {
    named <- as.numeric(bench::bench_memory(f(x, y, size))$mem_alloc)
    expect_gte(named, out)
    expect_lt(named, out + 1e5)
  }
})

test_that("shapes that cannot be read stop with an error saying what to do", {
  # Each row: the arguments (a list, or a function making it when it needs a
  # package), the message expected, and the packages it needs.
  row <- function(args, message, needs = NULL) list(args = args, message = message, needs = needs)
  one_point <- function(g) list(g, size = 1)
  square <- cbind(c(0, 1, 1, 0), c(0, 0, 1, 0))
  mixed_dimensions <- fake_sfc()
  mixed_dimensions[[2]] <- structure(c(1, 2, 3), class = c("XYZ", "POINT", "sfg"))
  no_geometry <- structure(data.frame(a = 1), sf_column = "geometry",
                           class = c("sf", "data.frame"))
  sp_in <- function(crs) {
    p <- real_sp()
    sp::proj4string(p) <- sp::CRS(crs)
    list(p, size = "dbh")
  }
  in_degrees <- fake_ppp(pts$size)
  in_degrees$window <- list(units = structure(list(singular = "degree", plural = "degrees",
                                                   multiplier = 1), class = "unitname"))
  wkt1_geocentric <- paste0('GEOCCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,',
                            '298.257223563]],PRIMEM["Greenwich",0],UNIT["metre",1]]')
  matrix_column <- data.frame(y = pts$y)
  matrix_column$x <- cbind(pts$x, pts$x)
  three_d <- function() spatstat.geom::pp3(pts$x, pts$y, 1:4, c(-5, 10), c(-5, 10), c(0, 5))
  segments <- function() {
    spatstat.geom::psp(pts$x, pts$y, pts$y, pts$x, spatstat.geom::owin(c(-5, 10), c(-5, 10)))
  }
  projected <- "crs being a projected CRS for their area"
  bad <- list(
    lone_vector = row(list(pts$x, size = 1), "`y` is missing"),
    lone_vector_no_size = row(list(pts$x), "`y` is missing"),
    matrix_and_y = row(list(cbind(pts$x, pts$y), pts$y, 1), "`y` must be left out\\.$"),
    matrix_and_sizes_by_position = row(
      list(cbind(pts$x, pts$y), pts$size),
      "`y` must be left out\\. If the second argument is the sizes, name it: `size = \\.\\.\\.`"),
    data_frame_and_y = row(list(data.frame(x = pts$x, y = pts$y), pts$y, 1),
                           "`y` must be left out"),
    list_and_y = row(list(list(x = 1, y = 2), 2, 1), "`y` must be left out"),
    three_columns = row(list(cbind(1, 2, 3), size = 1), "matrix with 3 columns"),
    character_matrix = row(list(cbind("1", "2"), size = 1), "numeric matrix"),
    data_frame_without_xy = row(list(data.frame(a = 1, b = 2, c = 3), size = 1),
                                "needs columns named `x` and `y` \\(or `X` and `Y`\\)"),
    data_frame_text_column = row(list(data.frame(x = "a", y = 2), size = 1),
                                 "`x\\$x` must be a numeric vector"),
    list_without_xy = row(list(list(a = 1, b = 2), size = 1),
                          "without components `x` and `y` \\(it has `a`, `b`\\)"),
    null_x = row(list(NULL, 1, 1), "`x` is NULL"),
    size_missing = row(list(pts$x, pts$y),
                       "`size` is missing: give one size per point, or one for all\\.$"),
    size_missing_with_columns = row(
      list(pts_frame),
      "`size` is missing.* name the column of `x` .* `size = \"dbh\"` \\(numeric columns: `dbh`\\)"),
    size_wrong_length = row(list(pts$x, pts$y, 1:2),
                            "`size` must have length 1 or 4 \\(one per point\\), not 2"),
    size_names_no_column = row(
      list(pts_frame, size = "DBH"),
      "`size = \"DBH\"` names no column of `x`; its columns are `id`, `x`, `y`, `dbh`\\.$"),
    size_names_text_column = row(list(pts_frame, size = "id"), "`x\\$id` must be a numeric vector"),
    size_names_shared_column = row(
      list(`names<-`(data.frame(x = pts$x, y = pts$y, 1:4, 4:1), c("x", "y", "dbh", "dbh")),
           size = "dbh"),
      "`size = \"dbh\"` names 2 columns of `x`; give them distinct names"),
    size_strings = row(list(pts_frame, size = c("dbh", "id")),
                       "`size` is 2 strings: name one column of `x`, or give numbers"),
    size_string_without_columns = row(
      list(pts$x, pts$y, "dbh"), "`size` is the string \"dbh\", but the points have no columns"),
    size_string_for_plain_ppp = row(list(fake_ppp(pts$size), size = "dbh"),
                                    "no columns to take sizes from"),
    ppp_mark_columns_no_size = row(
      list(fake_ppp(data.frame(a = letters[1:4], d = 1:4, h = 4:1))),
      "`size` is missing.* name the mark column of `x` .* `size = \"d\"` \\(numeric mark columns: `d`, `h`\\)"),
    ppp_text_marks_no_size = row(list(fake_ppp(data.frame(a = letters[1:4]))),
                                 "marks have no numeric column"),
    ppp_mark_column_absent = row(
      list(fake_ppp(data.frame(d = 1:4)), size = "dbh"),
      "`size = \"dbh\"` names no mark column of `x`; its mark columns are `d`"),
    sf_by_hand_longlat = row(
      one_point(fake_sfc(crs = fake_crs(wkt1_geog))),
      "`x` has longitude/latitude coordinates.*sf::st_transform\\(x, crs\\)"),
    sfc_by_hand_empty_point = row(
      one_point(fake_sfc(cbind(c(1, NA, NA), c(2, NA, NA)))),
      "`x` has 2 empty points \\(elements 2, 3\\); drop empty points first"),
    sfc_by_hand_mixed_dimensions = row(one_point(mixed_dimensions),
                                       "mixes points of 2 and 3 coordinates.*sf::st_zm"),
    sf_by_hand_without_geometry = row(one_point(no_geometry), "geometry column is missing"),
    sf_lines = row(function() {
      one_point(sf::st_sfc(sf::st_linestring(square[1:2, ]), sf::st_linestring(square[2:3, ])))
    }, "`x` holds LINESTRING geometries, but only POINT geometries can be read.*st_centroid",
    needs = "sf"),
    sf_polygons = row(function() {
      list(sf::st_sf(dbh = 1, geometry = sf::st_sfc(sf::st_polygon(list(square)))), size = "dbh")
    }, "POLYGON geometries", needs = "sf"),
    sf_points_and_multipoints = row(function() {
      one_point(sf::st_sfc(sf::st_point(1:2), sf::st_multipoint(square)))
    }, "holds POINT, MULTIPOINT geometries.*st_cast", needs = "sf"),
    sf_empty_point = row(function() {
      g <- sf::st_sfc(sf::st_point(1:2), sf::st_point(), sf::st_point(3:4))
      list(sf::st_sf(dbh = 1:3, geometry = g), size = "dbh")
    }, "1 empty point \\(row 2\\)", needs = "sf"),
    sf_longlat = row(function() list(real_sf(crs = 4326), size = "dbh"),
                     "longitude/latitude.*Project the points first, with sf::st_transform",
                     needs = "sf"),
    sfc_longlat = row(function() one_point(sf::st_geometry(real_sf(crs = "OGC:CRS84"))),
                      "longitude/latitude", needs = "sf"),
    sf_and_sizes_by_position = row(
      function() list(real_sf(crs = 32633), "dbh"),
      "an sf data frame that holds both coordinates, so `y` must be left out", needs = "sf"),
    sf_size_names_geometry = row(function() list(real_sf(), size = "geometry"),
                                 "names no column of `x`; its columns are `id`, `dbh`\\.$",
                                 needs = "sf"),
    sp_longlat = row(function() sp_in("+proj=longlat +datum=WGS84"),
                     "longitude/latitude.*sf::st_transform\\(sf::st_as_sf\\(x\\), crs\\)",
                     needs = "sp"),
    sp_polygons = row(function() {
      one_point(sp::SpatialPolygons(list(sp::Polygons(list(sp::Polygon(square)), "a"))))
    }, "`x` is an sp SpatialPolygons, but only SpatialPoints and SpatialPointsDataFrame",
    needs = "sp"),
    sp_size_names_no_column = row(function() list(real_sp(), size = "d"),
                                  "names no column of `x`; its columns are `id`, `dbh`\\.$",
                                  needs = "sp"),
    sp_text_size_column = row(function() list(real_sp(), size = "id"),
                              "`x@data\\$id` must be a numeric vector", needs = "sp"),
    sp_and_y = row(function() list(real_sp(), pts$y, 1),
                   "`x` is an sp SpatialPointsDataFrame that holds both coordinates", needs = "sp"),
    array_3d = row(list(array(1:12, c(2, 3, 2)), size = 1),
                   "`x` is an array with 3 dimensions; give the points as a two-column matrix"),
    data_frame_matrix_column = row(
      list(matrix_column, size = 1),
      "`x\\$x` is a matrix column \\(4 x 2\\); a column must hold one number per row"),
    ppp_by_hand_in_degrees = row(
      list(in_degrees),
      paste0("`x` has longitude/latitude coordinates.*Project the points first, with ",
             "sf::st_transform\\(sf::st_as_sf\\(as.data.frame\\(x\\), coords = c\\(\"x\", \"y\"\\), ",
             "crs = 4326\\), crs\\), ", projected)),
    ppp_in_degrees = row(function() list(spatstat.data::shapley, size = "Mag"),
                         "`x` has longitude/latitude coordinates", needs = "spatstat.data"),
    sfc_by_hand_geocentric = row(
      one_point(fake_sfc(crs = fake_crs(wkt1_geocentric))),
      paste0("`x` has geocentric coordinates \\(X, Y and Z from the earth's centre\\), whose ",
             "first two give no distance in the plane\\. Project the points first, with ",
             "sf::st_transform\\(x, crs\\), ", projected)),
    sf_geocentric = row(function() {
      list(sf::st_as_sf(transform(pts_frame, z = 0), coords = c("x", "y", "z"), crs = 4978),
           size = "dbh")
    }, "`x` has geocentric coordinates", needs = "sf"),
    sp_geocentric = row(function() sp_in("+proj=geocent +datum=WGS84"),
                        "geocentric coordinates.*sf::st_transform\\(sf::st_as_sf\\(x\\), crs\\)",
                        needs = "sp"),
    lpp_by_hand = row(list(structure(list(data = NULL, ctype = NULL, domain = NULL),
                                     class = c("lpp", "ppx")), size = 1),
                      paste0("`x` is a point pattern on a linear network \\(lpp\\); pass its ",
                             "points in the plane, spatstat.geom::as.ppp\\(x\\)\\.$")),
    lpp = row(function() {
      list(spatstat.linnet::runiflpp(4, spatstat.data::simplenet), size = 1)
    }, "on a linear network \\(lpp\\)", needs = c("spatstat.linnet", "spatstat.data")),
    pp3 = row(function() list(three_d(), size = 1),
              paste0("`x` is a three-dimensional point pattern \\(pp3\\); take two of its ",
                     "coordinates, as in spatstat.geom::coords\\(x\\)\\[c\\(\"x\", \"y\"\\)\\]"),
              needs = "spatstat.geom"),
    psp = row(function() list(segments(), size = 1),
              paste0("`x` is a pattern of line segments \\(psp\\), not of points; .*",
                     "spatstat.geom::midpoints.psp\\(x\\).*spatstat.geom::endpoints.psp\\(x\\)"),
              needs = "spatstat.geom")
  )
  run_rows(bad, function(b, what) {
    args <- if (is.function(b$args)) b$args() else b$args
    for (fun in c("lspairdist", "lspairdistla")) {
      expect_call_error(call_with(fun, args), b$message, label = paste(what, "in", fun))
    }
  })
})

test_that("sizes given by position after the points are shown the call to write", {
  m <- cbind(pts$x, pts$y)
  s <- pts$size
  expect_error(lspairdist(m, s), "name it: lspairdist(m, size = s).", fixed = TRUE)
  expect_error(lspairdistla(y = s, x = m), "name it: lspairdistla(m, size = s).", fixed = TRUE)
  expect_error(lspairdist(pts_frame, "dbh"), "name it: lspairdist(pts_frame, size = \"dbh\").",
               fixed = TRUE)
  # With the size given as well, the second argument is not the sizes.
  expect_error(lspairdist(m, s, s), "`y` must be left out.", fixed = TRUE)
})

test_that("longitude/latitude and geocentric CRSs are told from a CRS's WKT or PROJ string", {
  wkt1_proj <- paste0('PROJCS["WGS 84 / UTM zone 33N",', wkt1_geog,
                      ',PROJECTION["Transverse_Mercator"],UNIT["metre",1]]')
  datum <- 'DATUM["World Geodetic System 1984",ELLIPSOID["WGS 84",6378137,298.257223563]]'
  wkt2_geod <- paste0('GEODCRS["WGS 84",', datum, ',CS[ellipsoidal,2],AXIS["latitude",north],',
                      'AXIS["longitude",east],ANGLEUNIT["degree",0.0174532925199433]]')
  wkt2_geocentric <- paste0('GEODCRS["WGS 84",', datum, ',CS[Cartesian,3],',
                            'AXIS["(X)",geocentricX],LENGTHUNIT["metre",1]]')
  by_hand <- list(
    wkt1_geographic = list(wkt1_geog, NA, TRUE),
    wkt1_projected = list(wkt1_proj, NA, FALSE),
    wkt2_2015_geographic = list(wkt2_geod, NA, TRUE),
    wkt2_geocentric = list(wkt2_geocentric, NA, FALSE),
    wkt_outweighs_proj = list(wkt1_proj, "+proj=longlat", FALSE),
    proj_longlat = list(NA, "+proj=longlat +datum=WGS84 +no_defs", TRUE),
    proj_latlong = list(NA, "+proj=latlong +ellps=GRS80", TRUE),
    proj_utm = list(NA, "+proj=utm +zone=33 +datum=WGS84", FALSE),
    proj_longlat_as_word = list(NA, "+proj=longlatx", FALSE),
    nothing = list(NA, NA, FALSE),
    empty = list("", "", FALSE)
  )
  for (what in names(by_hand)) {
    k <- by_hand[[what]]
    expect_identical(vembrale:::crs_longlat(k[[1]], k[[2]]), k[[3]], label = what)
  }
  # The same CRSs told geocentric or not.
  wkt1_geocentric <- 'GEOCCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]]]'
  geocentric <- list(
    wkt1_geocentric = list(wkt1_geocentric, NA, TRUE),
    wkt2_geocentric = list(wkt2_geocentric, NA, TRUE),
    wkt2_2015_geographic = list(wkt2_geod, NA, FALSE),
    wkt1_geographic = list(wkt1_geog, NA, FALSE),
    wkt1_projected = list(wkt1_proj, NA, FALSE),
    wkt_outweighs_proj = list(wkt1_proj, "+proj=geocent", FALSE),
    proj_geocent = list(NA, "+proj=geocent +datum=WGS84 +units=m +no_defs", TRUE),
    proj_longlat = list(NA, "+proj=longlat +datum=WGS84", FALSE),
    proj_geocent_as_word = list(NA, "+proj=geocentric", FALSE),
    nothing = list(NA, NA, FALSE)
  )
  for (what in names(geocentric)) {
    k <- geocentric[[what]]
    expect_identical(vembrale:::crs_geocentric(k[[1]], k[[2]]), k[[3]], label = paste(what, "geocentric"))
  }
  skip_if_not_installed("sf")
  inputs <- c(4326, 4269, 4258, 4979, 4978, 7789, 32633, 3857, 27700, 2056, 5070, "OGC:CRS84",
              "ESRI:54009", "+proj=longlat +datum=WGS84", "+proj=laea +lat_0=52 +lon_0=10",
              "+proj=geocent +ellps=GRS80",
              wkt1_geog, wkt2_geod)
  for (input in inputs) {
    crs <- sf::st_crs(if (grepl("^[0-9]+$", input)) as.integer(input) else input)
    sf_says <- isTRUE(sf::st_is_longlat(crs))
    expect_identical(vembrale:::crs_longlat(crs$wkt), sf_says, label = paste(input, "(WKT2)"))
    expect_identical(vembrale:::crs_longlat(sf::st_as_text(crs)), sf_says,
                     label = paste(input, "(WKT1)"))
    # PROJ's own string for the CRS says whether it is geocentric.
    proj_says <- grepl("+proj=geocent", crs$proj4string, fixed = TRUE)
    expect_identical(vembrale:::crs_geocentric(crs$wkt), proj_says, label = paste(input, "geocentric (WKT2)"))
    expect_identical(vembrale:::crs_geocentric(sf::st_as_text(crs)), proj_says,
                     label = paste(input, "geocentric (WKT1)"))
  }
})
