# Points held by the spatial classes of sf (sf data frames, sfc vectors) and
# sp (SpatialPoints, SpatialPointsDataFrame). Neither package has to be
# installed to read them: sf's points are read by sf::st_coordinates() when
# sf is installed and straight from the geometries otherwise, to the same
# bits; sp's from the object's slots, without loading sp. Where sf is
# installed it decides whether an sf CRS is longitude/latitude; otherwise,
# and for sp, the CRS's WKT or PROJ string does. Euclidean distances in
# degrees are wrong distances, and so are those of the first two geocentric
# coordinates, so such points are refused until they are projected.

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

# list(x, y, names), and for sf data frames and SpatialPointsDataFrame their
# other columns (see with_columns()), for a spatial object x, the user's
# argument `arg`.
spatial_coordinates <- function(call, x, arg) {
  if (isS4(x)) return(sp_coordinates(call, x, arg))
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
  out <- sfc_coordinates(call, x, arg, "element")
  out$names <- names(x)
  out
}

# The first two coordinates of an sfc vector of POINT geometries, whether it
# is declared sfc_POINT or a GEOMETRY vector that holds only points; a third
# (Z) or a measure (M) is left out, as sf's own planar distances do.
sfc_coordinates <- function(call, g, arg, unit) {
  n <- length(g)
  # No geometries are no points, whatever their declared type.
  if (!n) return(list(x = numeric(0), y = numeric(0)))
  if (!inherits(g, "sfc_POINT")) {
    types <- unique(vapply(g, function(p) as.character(class(p)[2L]), ""))
    if (!identical(types, "POINT")) {
      stop_pair(call, sprintf("`%s` holds %s geometries, but only POINT geometries can be read. ",
                              arg, paste(types, collapse = ", ")),
                "Take one point per feature first: sf::st_centroid() or sf::st_point_on_surface() ",
                "for lines and polygons, sf::st_cast(x, \"POINT\") for multipoints.")
    }
  }
  how <- "sf::st_transform(x, crs)"
  if (sfc_longlat(g)) stop_unprojected(call, arg, "longlat", how)
  crs <- attr(g, "crs")
  if (is.list(crs) && crs_geocentric(crs[["wkt"]], crs[["input"]])) {
    stop_unprojected(call, arg, "geocentric", how)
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
  if (!class(x)[1L] %in% sp_point_classes && !has_class(x, "SpatialPoints")) {
    stop_pair(call, sprintf("`%s` is %s, but only SpatialPoints and SpatialPointsDataFrame ",
                            arg, spatial_word(x)),
              "can be read. Take one point per feature first, e.g. sp::coordinates(x) for the ",
              "label points of polygons.")
  }
  crs <- attr(x, "proj4string")
  wkt <- comment(crs)
  proj <- attr(crs, "projargs")
  how <- "sf::st_transform(sf::st_as_sf(x), crs)"
  if (crs_longlat(wkt, proj)) stop_unprojected(call, arg, "longlat", how)
  if (crs_geocentric(wkt, proj)) stop_unprojected(call, arg, "geocentric", how)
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

# Refuses points whose CRS is longitude/latitude or geocentric (`kind`), and
# says how to project them.
stop_unprojected <- function(call, arg, kind, how) {
  what <- switch(kind,
                 longlat = "longitude/latitude coordinates, whose Euclidean distances are in degrees and wrong",
                 geocentric = paste0("geocentric coordinates (X, Y and Z from the earth's centre), whose ",
                                     "first two give no distance in the plane"))
  stop_pair(call, sprintf("`%s` has %s. Project the points first, with ", arg, what), how,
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

# An sp CRS keeps a PROJ string and, in newer versions of sp, its WKT as the
# comment; both are read as they are, so that sp is not loaded.

# Whether a CRS is geographic, from the outermost CRS keyword of its WKT
# (version 1 or 2), or, without a WKT, from a PROJ string. A CRS that says
# neither is taken as planar, as sf takes a missing CRS.
crs_longlat <- function(wkt, proj = NULL) {
  key <- crs_keyword(wkt)
  if (!is.null(key)) {
    if (key %in% c("GEOGCRS", "GEOGRAPHICCRS", "GEOGCS")) return(TRUE)
    # A geodetic CRS is geographic unless its coordinates are geocentric.
    return(key %in% c("GEODCRS", "GEODETICCRS") && crs_axes(wkt, "ellipsoidal"))
  }
  proj_is(proj, "longlat|latlong|lonlat|latlon")
}

# Whether a CRS is geocentric: X, Y and Z about the earth's centre (WKT 1's
# GEOCCS, WKT 2's geodetic CRS with Cartesian axes, PROJ's geocent).
crs_geocentric <- function(wkt, proj = NULL) {
  key <- crs_keyword(wkt)
  if (!is.null(key)) {
    return(key == "GEOCCS" || (key %in% c("GEODCRS", "GEODETICCRS") && crs_axes(wkt, "Cartesian")))
  }
  proj_is(proj, "geocent")
}

# The outermost CRS keyword of a WKT string; "" for a WKT that names none,
# NULL for no WKT at all.
crs_keyword <- function(wkt) {
  if (!is.character(wkt) || length(wkt) != 1L || is.na(wkt) || !nzchar(wkt)) return(NULL)
  key <- regmatches(wkt, regexpr(paste0(
    "\\b(GEOGCRS|GEOGRAPHICCRS|GEOGCS|GEODCRS|GEODETICCRS|GEOCCS|PROJCRS|PROJECTEDCRS|",
    "PROJCS|ENGCRS|ENGINEERINGCRS|LOCAL_CS|VERTCRS|VERT_CS)\\s*\\["), wkt, perl = TRUE))
  if (!length(key)) "" else sub("\\s*\\[$", "", key)
}

crs_axes <- function(wkt, type) {
  grepl(paste0("\\bCS\\s*\\[\\s*", type, "\\b"), wkt, perl = TRUE, ignore.case = TRUE)
}

proj_is <- function(proj, names) {
  is.character(proj) && length(proj) == 1L && !is.na(proj) &&
    grepl(paste0("\\+proj=(", names, ")\\b"), proj, perl = TRUE)
}
