# Whether points are in a CRS whose first two coordinates give no Euclidean
# distance: longitude/latitude (distances in degrees are wrong distances)
# or geocentric (X and Y of X, Y and Z about the earth's centre). Where sf is
# installed it decides for an sf CRS; otherwise, and for sp, the CRS's WKT or
# PROJ string does.

# Refuses points whose CRS is longitude/latitude or geocentric (`kind`), and
# says how to project them.
stop_unprojected <- function(arg, kind, how, call) {
  what <- switch(kind,
                 longlat = "longitude/latitude coordinates, whose Euclidean distances are in degrees and wrong",
                 geocentric = paste0("geocentric coordinates (X, Y and Z from the earth's centre), whose ",
                                     "first two give no distance in the plane"))
  stop_vembrale(paste0(sprintf("`%s` has %s. Project the points first, with ", arg, what), how,
                       ", crs being a projected CRS for their area, such as a UTM zone."),
                call = call)
}

# Whether a spatstat pattern's unit of length is the degree, as in
# longitude/latitude: its window's unitname, read without spatstat.
ppp_in_degrees <- function(x) {
  u <- x[["window"]]
  u <- if (is.list(u)) u[["units"]]
  names <- if (is.list(u)) unlist(u[c("singular", "plural")], use.names = FALSE)
  is.character(names) &&
    any(grepl("^(decimal )?deg(ree)?s?$", trimws(names), ignore.case = TRUE, perl = TRUE))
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
