# Readers of the point classes of spatstat (ppp), sf (sf data frames, sfc
# vectors) and sp (SpatialPoints, SpatialPointsDataFrame), each returning
# list(x, y, names, marks, columns) as the readers of points-shapes.R do.
# None of these packages has to be installed to read them: a pattern is read
# from its components; sf's points by sf::st_coordinates() when sf is
# installed and straight from the geometries otherwise, to the same bits;
# sp's from the object's slots, without loading sp. Points whose CRS is
# longitude/latitude or geocentric are refused until they are projected
# (crs.R).

# A spatstat point pattern: its components x and y, its numeric marks as the
# sizes a missing `size` stands for, and its data frame of marks as columns.
read_ppp <- function(x, arg, call) {
  if (ppp_in_degrees(x)) {
    stop_unprojected(arg, "longlat", sprintf(paste0(
      "sf::st_transform(sf::st_as_sf(as.data.frame(%s), coords = c(\"x\", \"y\"), ",
      "crs = 4326), crs)"), arg), call)
  }
  m <- x[["marks"]]
  ok <- is.numeric(m) && is.null(dim(m)) && !is.factor(m)
  if (ok) check_numeric(m, paste0(arg, "$marks"), call)
  out <- coordinate_pair(x, arg, call)
  out$marks <- if (ok) m
  if (is.data.frame(m)) out <- with_columns(out, m, "mark column", arg, "$marks$")
  out
}

# Whether x is an sf data frame, an sfc vector or an sp object. An sp object
# read back without sp loaded still has its class's package.
is_spatial <- function(x) {
  if (!isS4(x)) return(inherits(x, c("sf", "sfc")))
  identical(attr(class(x), "package"), "sp") || has_class(x, "Spatial")
}

# The sp classes of points, and those that extend them (pixel centres).
sp_point_classes <- c("SpatialPoints", "SpatialPointsDataFrame", "SpatialPixels",
                      "SpatialPixelsDataFrame")

# The user-facing word for a spatial object, as errors name it.
spatial_word <- function(x) {
  if (isS4(x)) sprintf("an sp %s", class(x)[1L])
  else if (inherits(x, "sf")) "an sf data frame"
  else "an sf geometry vector (sfc)"
}

# An sf data frame, an sfc vector or an sp object; the columns of an sf data
# frame other than its geometry may give the sizes.
read_spatial <- function(x, arg, call) {
  if (isS4(x)) return(read_sp(x, arg, call))
  if (inherits(x, "sf")) {
    geometry <- attr(x, "sf_column")
    if (!is.character(geometry) || length(geometry) != 1L || !geometry %in% names(x)) {
      stop_vembrale(paste0(
        sprintf("`%s` is an sf data frame whose geometry column is missing; ", arg),
        "give it back its point geometries (sf::st_geometry<-) or pass a plain data frame."),
        call = call)
    }
    out <- sfc_coordinates(.subset2(x, geometry), arg, "row", call)
    out$names <- frame_labels(x)
    return(with_columns(out, .subset(x, setdiff(names(x), geometry)), "column", arg, "$"))
  }
  out <- sfc_coordinates(x, arg, "element", call)
  out$names <- names(x)
  out
}

# The first two coordinates of an sfc vector of POINT geometries, whether it
# is declared sfc_POINT or a GEOMETRY vector that holds only points; a third
# (Z) or a measure (M) is left out, as sf's own planar distances do. `unit`
# names a geometry in errors: "row" or "element".
sfc_coordinates <- function(g, arg, unit, call) {
  n <- length(g)
  # No geometries are no points, whatever their declared type.
  if (!n) return(list(x = numeric(0), y = numeric(0)))
  if (!inherits(g, "sfc_POINT")) {
    types <- unique(vapply(g, function(p) as.character(class(p)[2L]), ""))
    if (!identical(types, "POINT")) {
      stop_vembrale(paste0(
        sprintf("`%s` holds %s geometries, but only POINT geometries can be read. ",
                arg, paste(types, collapse = ", ")),
        "Take one point per feature first: sf::st_centroid() or sf::st_point_on_surface() ",
        "for lines and polygons, sf::st_cast(x, \"POINT\") for multipoints."), call = call)
    }
  }
  how <- "sf::st_transform(x, crs)"
  if (sfc_longlat(g)) stop_unprojected(arg, "longlat", how, call)
  crs <- attr(g, "crs")
  if (is.list(crs) && crs_geocentric(crs[["wkt"]], crs[["input"]])) {
    stop_unprojected(arg, "geocentric", how, call)
  }
  xy <- NULL
  if (requireNamespace("sf", quietly = TRUE)) {
    # sf's own reader is the fast one; for an object it cannot read, the
    # reader below says what is wrong.
    m <- tryCatch(sf::st_coordinates(g), warning = function(w) NULL, error = function(e) NULL)
    if (is.matrix(m) && nrow(m) == n && ncol(m) >= 2L) {
      xy <- list(x = m[, 1L], y = m[, 2L])
      names(xy$x) <- names(xy$y) <- NULL
    }
  }
  if (is.null(xy)) xy <- sfc_numbers(g, arg, call)
  empty <- which(is.na(xy$x) & is.na(xy$y))
  if (length(empty)) {
    plural <- if (length(empty) > 1L) "s" else ""
    stop_vembrale(paste0(
      sprintf("`%s` has %d empty point%s (%s%s %s); ", arg, length(empty), plural, unit, plural,
              paste(empty[seq_len(min(5L, length(empty)))], collapse = ", ")),
      if (length(empty) > 5L) "..., ",
      "drop empty points first, e.g. x[!sf::st_is_empty(x), ]."), call = call)
  }
  xy
}

# The first two numbers of each point of g, read as sf::st_coordinates()
# reads them, with every point's length checked first.
sfc_numbers <- function(g, arg, call) {
  n <- length(g)
  dims <- lengths(g)
  if (dims[1L] < 2L || any(dims != dims[1L])) {
    stop_vembrale(paste0(
      sprintf("`%s` mixes points of %s coordinates; ", arg,
              paste(sort(unique(dims)), collapse = " and ")),
      "give them all the same dimensions, e.g. with sf::st_zm()."), call = call)
  }
  v <- unlist(g, use.names = FALSE)
  d <- dims[1L]
  list(x = v[seq.int(1L, by = d, length.out = n)], y = v[seq.int(2L, by = d, length.out = n)])
}

# The coordinates slot of SpatialPoints and SpatialPointsDataFrame (a third
# coordinate is left out), and the latter's data as columns.
read_sp <- function(x, arg, call) {
  if (!class(x)[1L] %in% sp_point_classes && !has_class(x, "SpatialPoints")) {
    stop_vembrale(paste0(
      sprintf("`%s` is %s, but only SpatialPoints and SpatialPointsDataFrame ",
              arg, spatial_word(x)),
      "can be read. Take one point per feature first, e.g. sp::coordinates(x) for the ",
      "label points of polygons."), call = call)
  }
  crs <- attr(x, "proj4string")
  wkt <- comment(crs)
  proj <- attr(crs, "projargs")
  how <- "sf::st_transform(sf::st_as_sf(x), crs)"
  if (crs_longlat(wkt, proj)) stop_unprojected(arg, "longlat", how, call)
  if (crs_geocentric(wkt, proj)) stop_unprojected(arg, "geocentric", how, call)
  m <- attr(x, "coords")
  if (!is.matrix(m) || ncol(m) < 2L || !is.numeric(m)) {
    stop_vembrale(paste0(
      sprintf("`%s` is %s whose coordinates are not a numeric matrix ", arg, spatial_word(x)),
      "of two or more columns; rebuild it with sp::SpatialPoints()."), call = call)
  }
  out <- list(x = m[, 1L], y = m[, 2L])
  data <- attr(x, "data")
  if (is.data.frame(data)) {
    out$names <- frame_labels(data)
    out <- with_columns(out, data, "column", arg, "@data$")
  } else {
    out$names <- row_labels(rownames(m), nrow(m))
  }
  names(out$x) <- names(out$y) <- NULL
  out
}

# A data frame's row names as point names, unless they only count the rows;
# read as stored, so that counting rows are never turned into strings.
frame_labels <- function(x) {
  rn <- .row_names_info(x, 0L)
  if (is.integer(rn)) {
    counting <- (length(rn) == 2L && is.na(rn[1L])) || identical(rn, seq_along(rn))
    return(if (!counting) as.character(rn))
  }
  row_labels(rn, length(rn))
}
