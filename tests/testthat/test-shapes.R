# The shapes R users hold points in, each against the three-vector call.

pts <- list(x = c(0.5, 3, -2, 7.25), y = c(1, 4, 0.25, -3), size = c(2, 0.5, 3, 1))
three <- function(root, size = pts$size) {
  pair_function(root)(pts$x, pts$y, size)
}

# A spatstat-style point pattern, built by hand: the package looks only at
# the class and the components x, y and marks.
fake_ppp <- function(marks = NULL) {
  structure(list(window = NULL, n = length(pts$x), x = pts$x, y = pts$y,
                 markformat = if (is.null(marks)) "none" else "vector", marks = marks),
            class = "ppp")
}

test_that("every shape of coordinates gives the bits of the three-vector call", {
  shapes <- list(
    matrix = list(x = cbind(pts$x, pts$y)),
    named_columns = list(x = cbind(x = pts$x, y = pts$y)),
    integer_matrix = list(x = cbind(1:4, 4:1), expect = list(x = 1:4, y = 4:1)),
    data_frame = list(x = data.frame(x = pts$x, y = pts$y)),
    data_frame_extra_columns = list(x = data.frame(id = 4:1, y = pts$y, x = pts$x, z = "a")),
    data_frame_two_columns = list(x = data.frame(lon = pts$x, lat = pts$y)),
    list = list(x = list(x = pts$x, y = pts$y)),
    ppp = list(x = fake_ppp()),
    ppp_with_factor_marks = list(x = fake_ppp(factor(letters[1:4])))
  )
  for (what in names(shapes)) {
    s <- shapes[[what]]
    xy <- if (is.null(s$expect)) pts else s$expect
    for (root in c(FALSE, TRUE)) {
      expected <- pair_function(root)(as.double(xy$x), as.double(xy$y), pts$size)
      expect_same_bits(pair_function(root)(s$x, size = pts$size), expected)
    }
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
  expect_identical(lspairdist(numeric(0), numeric(0), 1),
                   list(lsd = matrix(0, 0, 0), eud = matrix(0, 0, 0)))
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
    sizes_names_ignored = list(args = list(pts$x, pts$y, setNames(pts$size, ab)), names = NULL)
  )
  for (what in names(cases)) {
    k <- cases[[what]]
    for (root in c(FALSE, TRUE)) {
      expected <- three(root)
      if (!is.null(k$names)) {
        expected <- lapply(expected, `dimnames<-`, list(k$names, k$names))
      }
      expect_same_bits(do.call(pair_function(root), k$args), expected)
    }
  }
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
  bad <- list(
    lone_vector = list(args = list(pts$x, size = 1), "`y` is missing"),
    lone_vector_no_size = list(args = list(pts$x), "`y` is missing"),
    matrix_and_y = list(args = list(cbind(pts$x, pts$y), pts$y, 1), "`y` must be left out"),
    data_frame_and_y = list(args = list(data.frame(x = pts$x, y = pts$y), pts$y, 1),
                            "`y` must be left out"),
    list_and_y = list(args = list(list(x = 1, y = 2), 2, 1), "`y` must be left out"),
    three_columns = list(args = list(cbind(1, 2, 3), size = 1), "matrix with 3 columns"),
    character_matrix = list(args = list(cbind("1", "2"), size = 1), "numeric matrix"),
    data_frame_without_xy = list(args = list(data.frame(a = 1, b = 2, c = 3), size = 1),
                                 "needs columns named `x` and `y`"),
    data_frame_text_column = list(args = list(data.frame(x = "a", y = 2), size = 1),
                                  "`x\\$x` must be a numeric vector"),
    list_without_xy = list(args = list(list(a = 1, b = 2), size = 1),
                           "without components `x` and `y` \\(it has `a`, `b`\\)"),
    null_x = list(args = list(NULL, 1, 1), "`x` is NULL"),
    size_missing = list(args = list(pts$x, pts$y), "`size` is missing"),
    size_wrong_length = list(args = list(pts$x, pts$y, 1:2),
                             "`size` must have length 1 or 4 \\(one per point\\), not 2")
  )
  for (what in names(bad)) {
    b <- bad[[what]]
    for (fun in c("lspairdist", "lspairdistla")) {
      e <- tryCatch(do.call(fun, b$args), error = identity)
      expect_s3_class(e, "vembrale_error")
      expect_match(conditionMessage(e), b[[2]], label = paste(what, "in", fun))
      expect_identical(conditionCall(e)[[1]], as.name(fun), label = paste(what, "in", fun))
    }
  }
})
