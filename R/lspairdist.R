# Double vectors of equal length go straight to the compiled routine, never
# copied, after the cheapest checks that decide it. Anything else takes the
# slow path: integer and logical input is converted and the call made again;
# all other input stops with an error naming the argument.

lspairdist <- function(x, y, size) {
  if (is.double(x) && is.double(y) && is.double(size) &&
      length(y) == length(x) && length(size) == length(x)) {
    return(.Call(.lspairdist, x, y, size))
  }
  args <- pair_arguments(x, y, size)
  lspairdist(args$x, args$y, args$size)
}

lspairdistla <- function(x, y, size) {
  if (is.double(x) && is.double(y) && is.double(size) &&
      length(y) == length(x) && length(size) == length(x)) {
    return(.Call(.lspairdistla, x, y, size))
  }
  args <- pair_arguments(x, y, size)
  lspairdistla(args$x, args$y, args$size)
}

# Returns the three arguments as double vectors, or stops.
pair_arguments <- function(x, y, size) {
  args <- list(x = as_coordinates(x, "x"), y = as_coordinates(y, "y"),
               size = as_coordinates(size, "size"))
  n <- lengths(args)
  if (n[["y"]] != n[["x"]] || n[["size"]] != n[["x"]]) {
    stop(sprintf(paste0("`x`, `y` and `size` must have the same length, ",
                        "but `x` has length %.0f, `y` %.0f and `size` %.0f."),
                 n[["x"]], n[["y"]], n[["size"]]), call. = FALSE)
  }
  args
}

as_coordinates <- function(v, arg) {
  if (is.double(v)) return(v)
  if ((is.integer(v) || is.logical(v)) && !is.factor(v)) return(as.double(v))
  what <- if (is.factor(v)) "a factor"
          else if (is.null(v)) "NULL"
          else if (is.data.frame(v)) "a data frame"
          else paste0("of type ", typeof(v))
  stop(sprintf("`%s` must be a numeric vector (double, integer or logical), not %s.",
               arg, what), call. = FALSE)
}
