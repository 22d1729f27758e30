# The two user-facing functions. For fewer than 256 points (a result under
# 1 MiB), plain double vectors of equal length without attributes go straight
# to the compiled routine, never copied, after the cheapest checks that decide
# it. Everything else, every larger call included, goes through pair_call(),
# which shapes the arguments and checks memory first. The two bodies differ
# only in the routine, kept literal so the fast path makes no extra call.

lspairdist <- function(x, y = NULL, size) {
  if (!missing(x) && is.double(x) && is.double(y) && !missing(size) && is.double(size)) {
    n <- length(x)
    if (n < 256L && length(y) == n && length(size) == n &&
        is.null(attributes(x)) && is.null(attributes(y)) && is.null(attributes(size))) {
      return(.Call(.lspairdist, x, y, size))
    }
  }
  pair_call(.lspairdist, sys.call(), x, y, if (!missing(size)) size, missing(size))
}

lspairdistla <- function(x, y = NULL, size) {
  if (!missing(x) && is.double(x) && is.double(y) && !missing(size) && is.double(size)) {
    n <- length(x)
    if (n < 256L && length(y) == n && length(size) == n &&
        is.null(attributes(x)) && is.null(attributes(y)) && is.null(attributes(size))) {
      return(.Call(.lspairdistla, x, y, size))
    }
  }
  pair_call(.lspairdistla, sys.call(), x, y, if (!missing(size)) size, missing(size))
}

# Shapes the arguments, checks memory, calls the routine and names the
# result. `call` is the user's call, named in every error.
pair_call <- function(routine, call, x, y, size, size_missing) {
  args <- pair_arguments(call, x, y, size, size_missing)
  check_memory(call, args$n)
  size <- as_double(args$size)
  if (length(size) == 1L) size <- rep(size, args$n)
  r <- .Call(routine, as_double(args$x), as_double(args$y), size)
  if (!is.null(args$names)) {
    # The list and its matrices are not shared, so these set attributes in
    # place; neither matrix is copied.
    dn <- list(args$names, args$names)
    dimnames(r$lsd) <- dn
    dimnames(r$eud) <- dn
  }
  r
}
