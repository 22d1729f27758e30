# Both user functions share one body and differ only in the compiled routine
# they call. Double vectors are handed over as they are, never copied; only
# integer and logical input is converted.
pair_measure_function <- function(routine) {
  force(routine)
  function(x, y, size) {
    if (!is.double(x)) x <- as_coordinates(x, "x")
    if (!is.double(y)) y <- as_coordinates(y, "y")
    if (!is.double(size)) size <- as_coordinates(size, "size")
    n <- length(x)
    if (length(y) != n || length(size) != n) {
      stop_lengths(n, length(y), length(size))
    }
    .Call(routine, x, y, size, PACKAGE = "vembrale")
  }
}

as_coordinates <- function(v, arg) {
  if ((is.integer(v) || is.logical(v)) && !is.factor(v)) {
    return(as.double(v))
  }
  what <- if (is.factor(v)) "a factor"
          else if (is.null(v)) "NULL"
          else if (is.data.frame(v)) "a data frame"
          else paste0("of type ", typeof(v))
  stop(sprintf("`%s` must be a numeric vector (double, integer or logical), not %s.",
               arg, what), call. = FALSE)
}

stop_lengths <- function(n, ny, nsize) {
  stop(sprintf(paste0("`x`, `y` and `size` must have the same length, ",
                      "but `x` has length %.0f, `y` %.0f and `size` %.0f."),
               n, ny, nsize), call. = FALSE)
}

lspairdist <- pair_measure_function("lspairdist")

lspairdistla <- pair_measure_function("lspairdistla")
