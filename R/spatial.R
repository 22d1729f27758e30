# Points held by the spatial classes of sf (sf data frames, sfc vectors) and
# sp (SpatialPoints, SpatialPointsDataFrame). Neither package has to be
# installed to read them: sf's points are read by sf::st_coordinates() when
# sf is installed and straight from the geometries otherwise, to the same
# bits. Where sf or sp is installed it decides whether a coordinate
# reference system is longitude/latitude. Euclidean distances in degrees are wrong distances, so
# such points are refused until they are projected.

# Whether x is an sf data frame, an sfc vector or an sp object. An sp object
# read back without sp installed still has its class's package.
is_spatial <- function(x) {
  inherits(x, c("sf", "sfc")) ||
    (isS4(x) && (inherits(x, "Spatial") || identical(attr(class(x), "package"), "sp")))
}

# The sp classes of points, and those that extend them (pixel centres).
sp_point_classes <- c("SpatialPoints", "SpatialPointsDataFrame", "SpatialPixels",
                      "SpatialPixelsDataFrame")

# The user-facing word for a spatial object, as errors name it.
spatial_word <- function(x) {
  if (inherits(x, "sf")) "an sf data frame"
  else if (inherits(x, "sfc")) "an sf geometry vector (sfc)"
  else sprintf("an sp %s", class(x)[1L])
}

# list(x, y, names), and for sf data frames and SpatialPointsDataFrame their
# other columns (see with_columns()), for a spatial object x, the user's
# argument `arg`.
spatial_coordinates <- function(call, x, arg) {
  if (inherits(x, "sf")) {
    geometry <- attr(x, "sf_column")
    if (!is.character(geometry) || length(geometry) != 1L || !geometry %in% names(x)) {
      stop_pair(call, sprintf("`%s` is an sf data frame whose geometry column is missing; ", arg),
                "give it back its point geometries (sf::st_geometry<-) or pass a plain data frame.")
    }
    out <- sfc_coordinates(call, .subset2(x, geometry), arg, "row")
    out$names <- frame_labels(x)
    return(with_columns(out, .subset(x, setdiff(names(x), geometry)), "column", arg, "$"))
  }
  if (inherits(x, "sfc")) {
    out <- sfc_coordinates(call, x, arg, "element")
    out$names <- names(x)
    return(out)
  }
  sp_coordinates(call, x, arg)
}

# The first two coordinates of an sfc vector of POINT geometries; a third
# (Z) or a measure (M) is left out, as sf's own planar distances do.
sfc_coordinates <- function(call, g, arg, unit) {
  n <- length(g)
  # No geometries are no points, whatever their declared type.
  if (!n) return(list(x = numeric(0), y = numeric(0)))
  if (!inherits(g, "sfc_POINT")) {
    types <- unique(vapply(g, function(p) class(p)[2L], ""))
    stop_pair(call, sprintf("`%s` holds %s geometries, but only POINT geometries can be read. ",
                            arg, paste(types, collapse = ", ")),
              "Take one point per feature first: sf::st_centroid() or sf::st_point_on_surface() ",
              "for lines and polygons, sf::st_cast(x, \"POINT\") for multipoints.")
  }
  if (sfc_longlat(g)) stop_longlat(call, arg, "sf::st_transform(x, crs)")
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
  if (is.null(xy)) xy <- sfc_numbers(call, g, arg)
  empty <- which(is.na(xy$x) & is.na(xy$y))
  if (length(empty)) {
    plural <- if (length(empty) > 1L) "s" else ""
    stop_pair(call, sprintf("`%s` has %d empty point%s (%s%s %s); ", arg, length(empty),
                            plural, unit, plural,
                            paste(empty[seq_len(min(5L, length(empty)))], collapse = ", ")),
              if (length(empty) > 5L) "..., ",
              "drop empty points first, e.g. x[!sf::st_is_empty(x), ].")
  }
  xy
}

# The first two numbers of each point of g, read as sf::st_coordinates()
# reads them, with every point's length checked first.
sfc_numbers <- function(call, g, arg) {
  n <- length(g)
  dims <- lengths(g)
  if (dims[1L] < 2L || any(dims != dims[1L])) {
    stop_pair(call, sprintf("`%s` mixes points of %s coordinates; ", arg,
                            paste(sort(unique(dims)), collapse = " and ")),
              "give them all the same dimensions, e.g. with sf::st_zm().")
  }
  v <- unlist(g, use.names = FALSE)
  d <- dims[1L]
  list(x = v[seq.int(1L, by = d, length.out = n)], y = v[seq.int(2L, by = d, length.out = n)])
}

# The coordinates slot of SpatialPoints and SpatialPointsDataFrame; a third
# coordinate is left out.
sp_coordinates <- function(call, x, arg) {
  if (!inherits(x, "SpatialPoints") && !class(x)[1L] %in% sp_point_classes) {
    stop_pair(call, sprintf("`%s` is %s, but only SpatialPoints and SpatialPointsDataFrame ",
                            arg, spatial_word(x)),
              "can be read. Take one point per feature first, e.g. sp::coordinates(x) for the ",
              "label points of polygons.")
  }
  if (sp_longlat(x)) stop_longlat(call, arg, "sf::st_transform(sf::st_as_sf(x), crs)")
  m <- attr(x, "coords")
  if (!is.matrix(m) || ncol(m) < 2L || !is.numeric(m)) {
    stop_pair(call, sprintf("`%s` is %s whose coordinates are not a numeric matrix ", arg,
                            spatial_word(x)),
              "of two or more columns; rebuild it with sp::SpatialPoints().")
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

stop_longlat <- function(call, arg, how) {
  stop_pair(call, sprintf("`%s` has longitude/latitude coordinates, whose Euclidean ", arg),
            "distances are in degrees and wrong. Project the points first, with ", how,
            ", crs being a projected CRS for their area, such as a UTM zone.")
}

# Whether an sfc vector's CRS is longitude/latitude: sf decides when it is
# installed, else the CRS's WKT or PROJ string.
sfc_longlat <- function(g) {
  crs <- attr(g, "crs")
  if (!is.list(crs)) return(FALSE)
  if (requireNamespace("sf", quietly = TRUE)) {
    # A CRS that sf cannot parse is judged by its text, as without sf.
    said <- tryCatch(sf::st_is_longlat(crs), error = function(e) NULL)
    if (!is.null(said)) return(isTRUE(said))
  }
  crs_longlat(crs[["wkt"]], crs[["input"]])
}

# The same for sp, whose CRS keeps a PROJ string and, in newer versions, its
# WKT as the comment.
sp_longlat <- function(x) {
  if (requireNamespace("sp", quietly = TRUE)) return(identical(sp::is.projected(x), FALSE))
  crs <- attr(x, "proj4string")
  crs_longlat(comment(crs), attr(crs, "projargs"))
}

# Whether a CRS is geographic, from the outermost CRS keyword of its WKT
# (version 1 or 2), or, without a WKT, from a PROJ string. A CRS that says
# neither is taken as planar, as sf takes a missing CRS.
crs_longlat <- function(wkt, proj = NULL) {
  if (is.character(wkt) && length(wkt) == 1L && !is.na(wkt) && nzchar(wkt)) {
    key <- regmatches(wkt, regexpr(paste0(
      "\\b(GEOGCRS|GEOGRAPHICCRS|GEOGCS|GEODCRS|GEODETICCRS|GEOCCS|PROJCRS|PROJECTEDCRS|",
      "PROJCS|ENGCRS|ENGINEERINGCRS|LOCAL_CS|VERTCRS|VERT_CS)\\s*\\["), wkt, perl = TRUE))
    key <- sub("\\s*\\[$", "", key)
    if (!length(key)) return(FALSE)
    if (key %in% c("GEOGCRS", "GEOGRAPHICCRS", "GEOGCS")) return(TRUE)
    # A geodetic CRS is geographic unless its coordinates are geocentric.
    return(key %in% c("GEODCRS", "GEODETICCRS") &&
             grepl("\\bCS\\s*\\[\\s*ellipsoidal", wkt, perl = TRUE, ignore.case = TRUE))
  }
  is.character(proj) && length(proj) == 1L && !is.na(proj) &&
    grepl("\\+proj=(longlat|latlong|lonlat|latlon)\\b", proj, perl = TRUE)
}
