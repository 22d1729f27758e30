# Seeded random calls of every exported function, with arguments good and
# bad: random types and lengths, NA, NaN and infinities, lists, data frames,
# matrices, strings, factors, NULL, classed numbers, missing arguments, radii
# up to the largest double, and `to` with and without `to_size`, on at most
# 30 points each. Every error must be a vembrale_error whose call is the
# exported function's call, as the user wrote it; every result must have the
# shape documented. Prints a summary and the first offending calls of each
# kind, and exits non-zero if there are any; VEMBRALE_FUZZ_SAVE=file.rds
# saves those calls with their values, to replay.
#
#   Rscript tools/safety/fuzz.R [calls = 20000] [seed = 1]
suppressPackageStartupMessages(library(vembrale))
args <- commandArgs(TRUE)
calls <- if (length(args) >= 1L) as.integer(args[[1L]]) else 20000L
seed <- if (length(args) >= 2L) as.integer(args[[2L]]) else 1L
set.seed(seed)

one <- function(...) {
  a <- list(...)
  a[[sample.int(length(a), 1L)]]
}
chance <- function(p) runif(1L) < p
specials <- c(NA, NaN, Inf, -Inf, 0, -0, 5e-324, 1e-300, 1e300, -1e300, 1.5e154, 2^53 + 2)

# n numbers, now and then special ones among them.
numbers <- function(n) {
  v <- round(runif(n, -20, 20), sample(0:3, 1L))
  k <- runif(n) < 0.08
  v[k] <- sample(specials, sum(k), TRUE)
  v
}

# Whether the call being built is to be a good one: its arguments each of a
# kind the functions take. The others draw from every kind.
sane <- FALSE

# A vector of about n values, of any kind a user might pass.
value <- function(n) {
  if (sane) return(numbers(n))
  m <- max(0L, n + one(0L, 0L, 0L, 0L, -1L, 1L, -n))
  switch(sample(c(rep("double", 8), "integer", "logical", "character", "complex", "raw",
                  "factor", "list", "date", "posixct", "posixlt", "difftime", "units",
                  "integer64", "tenfold", "named", "column_matrix", "null", "environment",
                  "function"), 1L),
         double = numbers(m),
         integer = sample(c(-5:5, NA), m, TRUE),
         logical = sample(c(TRUE, FALSE, NA), m, TRUE),
         character = as.character(numbers(m)),
         complex = complex(real = numbers(m), imaginary = 1),
         raw = as.raw(sample(0:255, m, TRUE)),
         factor = factor(sample(letters[1:3], m, TRUE)),
         list = as.list(numbers(m)),
         date = structure(numbers(m), class = "Date"),
         posixct = structure(numbers(m), class = c("POSIXct", "POSIXt"), tzone = "UTC"),
         posixlt = as.POSIXlt(structure(runif(m, 0, 1e9), class = c("POSIXct", "POSIXt"),
                                        tzone = "UTC")),
         difftime = structure(numbers(m), units = "mins", class = "difftime"),
         units = structure(numbers(m), units = structure(list(numerator = "m", denominator = character(0)),
                                                         class = "symbolic_units"), class = "units"),
         # integer64 stores each integer in a double's bits.
         integer64 = structure(numbers(m), class = "integer64"),
         tenfold = structure(numbers(m), class = "vembrale_fuzz_tenfold"),
         named = setNames(numbers(m), sample(letters, m, TRUE)),
         column_matrix = matrix(numbers(m), m, 1L),
         null = NULL,
         environment = new.env(),
         `function` = function() 1)
}
registerS3method("as.double", "vembrale_fuzz_tenfold", function(x, ...) unclass(x) * 10)

unitname <- function(word) {
  list(units = structure(list(singular = word, plural = paste0(word, "s"), multiplier = 1),
                         class = "unitname"))
}
wkt_longlat <- paste0('GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]],',
                      'PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]]')
wkt_geocentric <- paste0('GEOCCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]],',
                         'PRIMEM["Greenwich",0],UNIT["metre",1]]')

# An sfc of points built as sf stores it, so that sf need not be installed.
sfc <- function(x, y, crs = NA_character_, type = "sfc_POINT") {
  g <- lapply(seq_along(x), function(i) structure(c(x[i], y[i]), class = c("XY", "POINT", "sfg")))
  if (type == "sfc_GEOMETRY" && length(g) && chance(0.3)) {
    g[[1L]] <- structure(matrix(c(x[1L], y[1L]), 1L), class = c("XY", "MULTIPOINT", "sfg"))
  }
  structure(g, class = c(type, "sfc"), precision = 0, n_empty = 0L,
            crs = structure(list(input = NA_character_, wkt = crs), class = "crs"))
}

# A data frame of n rows whose columns are taken as they are, whatever they
# are: data.frame() would convert them, or refuse.
frame <- function(n, ...) structure(list(...), class = "data.frame", row.names = .set_row_names(n))

# Points in any shape that holds both coordinates, or that should.
points <- function(n) {
  x <- value(n)
  y <- value(n)
  if (chance(0.7)) x <- numbers(n)
  if (chance(0.7)) y <- numbers(n)
  sizes <- numbers(n)
  kind <- sample(c("matrix", "matrix", "data_frame", "data_frame", "list", "ppp", "ppp", "sfc",
                   "sf", "sp", if (!sane) "odd"), 1L)
  if (sane) {
    return(switch(kind,
      matrix = cbind(numbers(n), numbers(n)),
      data_frame = frame(n, id = sprintf("t%d", seq_len(n)), x = x, y = y, dbh = sizes),
      list = list(x = x, y = y, dbh = sizes),
      ppp = structure(list(window = NULL, n = n, x = x, y = y, markformat = "vector",
                           marks = sizes), class = "ppp"),
      sfc = sfc(x, y),
      sf = structure(frame(n, dbh = sizes, geometry = sfc(x, y)), sf_column = "geometry",
                     class = c("sf", "data.frame")),
      sp = if (has_sp && n > 0) {
        sp::SpatialPointsDataFrame(cbind(runif(n), runif(n)), data.frame(dbh = sizes))
      } else cbind(x, y)))
  }
  switch(kind,
    matrix = one(cbind(x = numbers(n), y = numbers(n)), cbind(numbers(n), numbers(n), numbers(n)),
                 matrix(as.character(numbers(2 * n)), n, 2L), matrix(sample(1:9, 2 * n, TRUE), n, 2L),
                 matrix(numbers(2 * n), n, 2L, dimnames = list(sprintf("p%d", seq_len(n)), NULL))),
    data_frame = {
      d <- frame(n, x = if (chance(0.1)) cbind(numbers(n), numbers(n)) else x, y = y,
                 dbh = sizes, id = as.character(seq_len(n)))
      if (chance(0.2)) names(d)[1:2] <- one(c("X", "Y"), c("x", "x"), c(NA, "y"), c("", "b"))
      if (chance(0.1)) d <- d[c(1, 2)]
      if (chance(0.1)) attr(d, "row.names") <- sprintf("t%d", seq_len(n))
      d
    },
    list = one(list(x = x, y = y, dbh = sizes), list(x = x), list(a = x, b = y),
               list(x = x, x = y, y = y), list(y = y, x = x)),
    ppp = structure(list(window = if (chance(0.1)) unitname(one("degree", "metre")),
                         n = n, x = x, y = y,
                         markformat = "vector",
                         marks = one(NULL, sizes, value(n), factor(sample(letters, n, TRUE)),
                                     frame(n, dbh = sizes, h = value(n)))),
                    class = "ppp"),
    sfc = sfc(numbers(n), numbers(n), one(NA_character_, NA_character_, wkt_longlat, wkt_geocentric),
              one("sfc_POINT", "sfc_GEOMETRY")),
    sf = {
      d <- frame(n, dbh = sizes, geometry = sfc(numbers(n), numbers(n), one(NA_character_, wkt_longlat)))
      structure(d, sf_column = one("geometry", "geometry", "geom"), class = c("sf", "data.frame"))
    },
    sp = if (has_sp && n > 0) {
      # sp takes finite coordinates only.
      p <- sp::SpatialPointsDataFrame(cbind(runif(n), runif(n)), data.frame(dbh = sizes))
      if (chance(0.3)) p@proj4string <- one(longlat_crs, geocentric_crs)
      p
    } else cbind(numbers(n), numbers(n)),
    odd = one(NULL, array(numbers(2 * n * 2), c(n, 2L, 2L)), new.env(), "points", factor(sample(letters, n, TRUE)),
              structure(list(data = NULL, ctype = NULL, domain = NULL), class = c("lpp", "ppx")),
              structure(list(data = NULL, domain = NULL), class = c("pp3", "ppx")),
              structure(list(ends = frame(n, x0 = x), n = n), class = c("psp", "list")),
              as.POSIXlt("2020-01-01", tz = "UTC"), list()))
}
# sp points, where sp is installed: sp is loaded, and the CRSs made, once
# before the calls.
has_sp <- requireNamespace("sp", quietly = TRUE)
if (has_sp) {
  longlat_crs <- sp::CRS("+proj=longlat +datum=WGS84")
  geocentric_crs <- sp::CRS("+proj=geocent +datum=WGS84")
}

size_value <- function(n) {
  if (sane) return(one(numbers(n), numbers(1L), "dbh"))
  switch(sample(c("numbers", "numbers", "numbers", "one", "other", "name", "names"), 1L),
         numbers = numbers(n),
         one = numbers(1L),
         other = value(n),
         name = one("dbh", "dbh", "h", "id", "x", "nope", NA_character_, "", "geometry"),
         names = c("dbh", "id"))
}

radius_value <- function() {
  if (sane) return(one(runif(1L, 0, 10), runif(1L, 0, 50), 0, 2L, Inf, 1e300))
  one(runif(1L, 0, 10), runif(1L, 0, 10), 0, 1, 3L, Inf, NA, NaN, -1, -0, 5e-324,
      1e300, .Machine$double.xmax, 10^runif(1L, 100, 308), 10^runif(1L, 10, 160),
      c(1, 2), numeric(0), "1", TRUE, NULL, list(1), factor(2), matrix(2),
      structure(2, class = "Date"), structure(5e-324, class = "integer64"),
      structure(2, units = structure(list(numerator = "km", denominator = character(0)),
                                     class = "symbolic_units"), class = "units"),
      new.env())
}

# Builds one call: the function and its arguments, each present or not,
# by name or by position, their values bound in `env`.
make_call <- function(fun, env) {
  sane <<- chance(0.4)
  n <- sample(0:30, 1L, prob = c(3, 3, 3, rep(1, 28)))
  near <- grepl("near", fun)
  cross <- grepl("cross", fun)
  a <- list()
  add <- function(name, v, positional = FALSE) {
    key <- paste0("a", length(a) + 1L)
    assign(key, v, envir = env)
    a[[length(a) + 1L]] <<- list(name = if (positional) "" else name, symbol = as.name(key))
  }
  # The chance that a hostile call leaves out, or adds, an argument.
  slip <- if (sane) 0 else 1
  if (chance(0.35)) {
    # Coordinates as two vectors; without x, y by name.
    has_x <- !chance(0.02 * slip)
    x_by_position <- chance(0.9)
    if (has_x) add("x", value(n), positional = x_by_position)
    add("y", value(n + if (sane) 0L else one(0L, 0L, 0L, 0L, 1L)),
        positional = has_x && x_by_position)
    if (!chance(0.1 * slip)) {
      add("size", if (sane) one(numbers(n), numbers(1L)) else size_value(n),
          positional = chance(0.5))
    }
  } else {
    add("x", points(n), positional = chance(0.9))
    # Now and then a second argument by position: sizes, or a radius.
    if (chance(0.1 * slip)) add("y", one(numbers(1L), numbers(n), size_value(n)), positional = TRUE)
    if (!chance(0.2 * slip)) add("size", size_value(n))
  }
  if (near && !chance(0.05 * slip)) add("radius", radius_value())
  if (cross || (near && chance(0.4))) {
    m <- sample(0:30, 1L)
    if (!chance(0.05 * slip)) add("to", if (sane || chance(0.9)) points(m) else value(m))
    if (!chance(0.25 * slip)) add("to_size", size_value(m))
  } else if (near && chance(0.05 * slip)) {
    add("to_size", size_value(n))
  }
  if (near && chance(0.15)) {
    add("twice", if (sane) one(TRUE, FALSE) else one(TRUE, FALSE, NA, "yes", 1, c(TRUE, FALSE), NULL))
  }
  # Named arguments in any order, after the positional ones.
  named <- vapply(a, function(k) nzchar(k$name), NA)
  first_named <- if (any(named)) min(which(named)) else length(a) + 1L
  if (first_named <= length(a)) {
    tail <- a[first_named:length(a)]
    a[first_named:length(a)] <- tail[sample.int(length(tail))]
  }
  cl <- as.call(c(as.name(fun), lapply(a, `[[`, "symbol")))
  names(cl) <- c("", vapply(a, `[[`, "", "name"))
  cl
}

# Whether a result has the documented shape.
good_result <- function(fun, r) {
  if (grepl("near", fun)) {
    return(is.data.frame(r) && identical(names(r), c("i", "j", "lsd", "eud")) &&
             is.integer(r$i) && is.integer(r$j) && is.double(r$lsd) && is.double(r$eud))
  }
  is.list(r) && identical(names(r), c("lsd", "eud")) && is.matrix(r$lsd) && is.double(r$lsd) &&
    identical(dim(r$lsd), dim(r$eud)) && (grepl("cross", fun) || nrow(r$lsd) == ncol(r$lsd))
}

# The call with the values in place of their names, each cut short, for the
# report.
shown <- function(cl, env) {
  args <- vapply(as.list(cl)[-1L], function(a) {
    text <- paste(deparse(get(as.character(a), envir = env), width.cutoff = 500L, nlines = 2L),
                  collapse = " ")
    if (nchar(text) > 70L) paste0(substr(text, 1L, 60L), " ...") else text
  }, "")
  named <- names(cl)[-1L]
  paste0(as.character(cl[[1L]]), "(",
         paste0(ifelse(nzchar(named), paste(named, "= "), ""), args, collapse = ", "), ")")
}

funs <- c("lspairdist", "lspairdistla", "lspaircross", "lspaircrossla", "lspairnear", "lspairnearla")
tally <- matrix(0L, length(funs), 3L, dimnames = list(funs, c("value", "vembrale_error", "bad")))
bad <- list()
warned <- character(0)
started <- proc.time()[["elapsed"]]
for (k in seq_len(calls)) {
  fun <- funs[[(k - 1L) %% length(funs) + 1L]]
  env <- new.env(parent = globalenv())
  cl <- make_call(fun, env)
  limit <- if (chance(0.03)) one(1e3, 1e6, Inf, "a", -1, NA) else NULL
  old <- options(vembrale.memory_limit = limit)
  r <- withCallingHandlers(tryCatch(eval(cl, env), error = identity),
                           warning = function(w) {
                             warned[length(warned) + 1L] <<- conditionMessage(w)
                             invokeRestart("muffleWarning")
                           })
  options(old)
  what <- if (!inherits(r, "error")) {
    if (good_result(fun, r)) "value" else "result of the wrong shape"
  } else if (!inherits(r, "vembrale_error")) {
    sprintf("%s: %s", class(r)[1L], conditionMessage(r))
  } else if (!identical(conditionCall(r), cl)) {
    sprintf("vembrale_error naming %s", paste(deparse(conditionCall(r), nlines = 1L), collapse = ""))
  } else "vembrale_error"
  if (what %in% c("value", "vembrale_error")) {
    tally[fun, what] <- tally[fun, what] + 1L
  } else {
    tally[fun, "bad"] <- tally[fun, "bad"] + 1L
    # Offences of one kind share their message, less the numbers in it.
    kind <- gsub("-?[0-9]+(\\.[0-9]+)?(e[+-]?[0-9]+)?", "#", what)
    if (is.null(bad[[kind]])) bad[[kind]] <- list(count = 0L, calls = character(0))
    bad[[kind]]$count <- bad[[kind]]$count + 1L
    if (length(bad[[kind]]$calls) < 3L) {
      bad[[kind]]$calls <- c(bad[[kind]]$calls, paste0(shown(cl, env), "\n      -> ", what))
      bad[[kind]]$replay <- c(bad[[kind]]$replay, list(list(call = cl, values = as.list(env))))
    }
  }
}
elapsed <- proc.time()[["elapsed"]] - started

cat(sprintf("%d calls (seed %d) in %.1f s\n", calls, seed, elapsed))
print(tally)
if (length(warned)) {
  cat(sprintf("%d warnings; the most frequent:\n", length(warned)))
  top <- head(sort(table(warned), decreasing = TRUE), 5L)
  for (w in names(top)) cat(sprintf("  %5d  %s\n", top[[w]], w))
}
if (!length(bad)) {
  cat("every error was a vembrale_error naming the user's call\n")
  quit(status = 0)
}
cat(sprintf("%d offending calls, of %d kinds:\n", sum(tally[, "bad"]), length(bad)))
# The first calls of each kind, to replay: eval(call, list2env(values)).
save_to <- Sys.getenv("VEMBRALE_FUZZ_SAVE")
if (nzchar(save_to)) saveRDS(lapply(bad, `[[`, "replay"), save_to)
for (kind in names(bad)) {
  cat(sprintf("\n[%d] %s\n", bad[[kind]]$count, kind))
  cat(paste0("  ", bad[[kind]]$calls, collapse = "\n"), "\n")
}
quit(status = 1)
