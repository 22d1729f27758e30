# Checks of single arguments. Each takes the value, the argument's name as
# errors show it (`x`, `x$dbh`, `to_size` ...) and the user's call, and
# returns nothing or stops with an error that says how to mend the call.

# Stops if the argument passed as v was left out. missing() sees through
# the promises that passed it down unforced, so v may come from the
# exported function through any number of calls; it is not forced here.
# `how` says what to give instead.
check_given <- function(v, arg, how, call) {
  if (missing(v)) stop_vembrale(sprintf("`%s` is missing: %s", arg, how), call = call)
}

# Stops unless v holds numbers R reads as their stored bits: double, integer
# or logical. A classed vector passes where its value is what it stores
# (Date, POSIXct, difftime, units); as_double() drops the class.
check_numeric <- function(v, arg, call) {
  numbers <- is.double(v) || is.integer(v) || is.logical(v)
  # A factor is an object, so plain numbers are decided without asking.
  if (numbers && !is.object(v)) return(invisible())
  if (numbers && !has_class(v, "factor")) return(check_classed(v, arg, call))
  stop_vembrale(paste0(
    sprintf("`%s` must be a numeric vector (double, integer or logical), not %s.", arg, describe(v)),
    if (has_class(v, "POSIXlt")) {
      sprintf(" Pass as.numeric(%s), its seconds since 1970, if those are meant.", arg)
    }), call = call)
}

# A classed number whose value is not its stored bits: bit64's integer64
# holds 64-bit integers in a double's bits, and any class may have its own
# as.double() method. Such a vector is taken when as.double() gives those bits,
# or, for integer64, when every value converts exactly; otherwise the call stops.
check_classed <- function(v, arg, call) {
  if (has_class(v, "integer64")) {
    if (!requireNamespace("bit64", quietly = TRUE)) {
      stop_vembrale(paste0(
        sprintf("`%s` is an integer64 vector, and bit64 is not installed to read ", arg),
        "it. Install bit64, or pass the values as doubles."), call = call)
    }
    # Exact where converting back gives the same 8 bytes.
    back <- bit64::as.integer64(suppressWarnings(as.double(v)))
    differ <- writeBin(as.vector(unclass(back)), raw()) != writeBin(as.vector(unclass(v)), raw())
    inexact <- colSums(matrix(differ, 8L)) > 0
    if (!any(inexact)) return(invisible())
    stop_vembrale(paste0(
      sprintf("`%s` is an integer64 vector with values that no double holds exactly, ", arg),
      sprintf("such as %s. Convert it with as.double() if the rounding is acceptable.",
              as.character(v[which(inexact)[1L]]))), call = call)
  }
  d <- tryCatch(as.double(v), error = function(e) NULL)
  if (is.double(d) && identical(d, as.double(unclass(v)), num.eq = FALSE)) return(invisible())
  stop_vembrale(paste0(
    sprintf("`%s` is of class \"%s\", whose values are not the numbers it stores. ",
            arg, class(v)[1L]),
    "Convert it to plain numbers first, with as.double() or the class's own method."), call = call)
}

# check_numeric() for a column of a data frame, which may itself be a matrix:
# its values are then not one per row.
check_column <- function(v, arg, call) {
  d <- dim(v)
  if (length(d) >= 2L && prod(d[-1L]) != 1) {
    stop_vembrale(paste0(
      sprintf("`%s` is a matrix column (%s); a column must hold one number per ",
              arg, paste(d, collapse = " x ")),
      sprintf("row. Take one of its columns, as in %s[, 1], or give the two coordinates ", arg),
      "as two columns."), call = call)
  }
  check_numeric(v, arg, call)
}

# Stops unless the coordinate columns `cols` of the data frame x can be told
# apart by name: neither NA nor empty, and each the name of one column only.
# Otherwise x[[name]] would read one column for both, or none.
check_column_names <- function(x, cols, arg, call) {
  nm <- names(x)
  if (is.null(nm)) nm <- cols <- rep(NA_character_, ncol(x))
  shown <- ifelse(is.na(cols), "NA", sprintf("\"%s\"", cols))
  if (any(is.na(cols) | !nzchar(cols))) {
    what <- sprintf("columns named %s, a missing or empty name", paste(shown, collapse = " and "))
  } else {
    twice <- which(vapply(cols, function(k) sum(nm == k, na.rm = TRUE) > 1L, logical(1)))
    if (!length(twice)) return(invisible())
    k <- twice[[1L]]
    what <- sprintf("%d columns named %s", sum(nm == cols[k], na.rm = TRUE), shown[k])
  }
  stop_vembrale(paste0(
    sprintf("`%s` is a data frame with %s, so its coordinate columns cannot ", arg, what),
    "be told apart. Give the two coordinate columns distinct names, such as x and y."),
    call = call)
}

# What a value is, as errors name it: "a factor", "of type character" ...
describe <- function(v) {
  if (is.null(v)) "NULL"
  else if (isS4(v)) sprintf("an S4 object of class \"%s\"", class(v)[1L])
  else if (is.factor(v)) "a factor"
  else if (inherits(v, "POSIXlt")) "a POSIXlt date-time (a list of its fields)"
  else if (inherits(v, "ppp")) "a point pattern"
  else if (is.data.frame(v)) "a data frame"
  else if (is.matrix(v)) sprintf("a matrix of type %s", typeof(v))
  else if (is.array(v) && length(dim(v)) > 2L) {
    sprintf("an array of type %s with %d dimensions", typeof(v), length(dim(v)))
  }
  else if (is.list(v)) "a list"
  else paste0("of type ", typeof(v))
}

# inherits(), except that an S4 object whose class's package is not loaded
# inherits nothing here: looking its class up would load and attach that
# package (sp, for an sp object read back with readRDS()). So would the
# internal generics (length(), dim(), is.matrix() ...), which an sp object
# therefore never meets before its slots are read.
has_class <- function(x, what) {
  if (isS4(x) && !class_loaded(x)) return(FALSE)
  inherits(x, what)
}

class_loaded <- function(x) {
  pkg <- attr(class(x), "package")
  is.character(pkg) && length(pkg) == 1L && !is.na(pkg) && isNamespaceLoaded(pkg)
}

# `radius`: one non-negative number, in the coordinates' units.
check_radius <- function(radius, call) {
  check_given(radius, "radius", paste0(
    "give the largest distance a pair may have, one non-negative number, or give `k` ",
    "for each point's k nearest neighbours."), call)
  if (!(is.double(radius) || is.integer(radius)) || is.object(radius) ||
      length(radius) != 1L || is.na(radius) || radius < 0) {
    stop_vembrale(paste0(
      "`radius` must be one non-negative number, not ", describe_value(radius), ".",
      # A classed number (units, Date, integer64) carries a unit or a meaning
      # of its own; the radius is in the coordinates' units.
      if (is.object(radius) && (is.double(radius) || is.integer(radius)) &&
          !has_class(radius, "factor")) {
        paste0(" Give it as a plain number in the units of the coordinates",
               if (has_class(radius, "units")) {
                 ", e.g. as.numeric(units::set_units(radius, m)) for coordinates in metres."
               } else ", e.g. with as.numeric().")
      }), call = call)
  }
  as.double(radius)
}

# `k`, the number of nearest neighbours: one positive whole number.
check_k <- function(k, call) {
  if (!(is.double(k) || is.integer(k)) || is.object(k) || length(k) != 1L || is.na(k) ||
      !is.finite(k) || k < 1 || k != floor(k)) {
    stop_vembrale(paste0("`k` must be one positive whole number, the neighbours each point ",
                         "gets, not ", describe_value(k), "."), call = call)
  }
  # No point has more neighbours than an integer holds.
  as.integer(min(k, .Machine$integer.max))
}

# One TRUE or FALSE.
check_flag <- function(v, arg, call) {
  if (!is.logical(v) || length(v) != 1L || is.na(v)) {
    stop_vembrale(sprintf("`%s` must be TRUE or FALSE, not %s.", arg, describe_value(v)),
                  call = call)
  }
}

# One value as an error shows it: its type and value, or what it is and its
# length.
describe_value <- function(v) {
  # length() would look an S4 object's class up, and may load its package.
  if (isS4(v)) return(describe(v))
  if (length(v) != 1L || is.list(v) || is.object(v)) {
    what <- if (is.object(v) && !is.list(v) && !is.factor(v)) {
      sprintf("an object of class \"%s\"", class(v)[1L])
    } else describe(v)
    return(paste0(what, if (!is.list(v)) sprintf(" of length %.0f", length(v))))
  }
  paste0(typeof(v), " ", format(v))
}
