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
  pair_call(.lspairdist, sys.call(), x, y, size)
}

lspairdistla <- function(x, y = NULL, size) {
  if (!missing(x) && is.double(x) && is.double(y) && !missing(size) && is.double(size)) {
    n <- length(x)
    if (n < 256L && length(y) == n && length(size) == n &&
        is.null(attributes(x)) && is.null(attributes(y)) && is.null(attributes(size))) {
      return(.Call(.lspairdistla, x, y, size))
    }
  }
  pair_call(.lspairdistla, sys.call(), x, y, size)
}

# Reads the points, checks memory, calls the routine and names the result.
# `call` is the user's call, named in every error; `size` comes unforced,
# so that read_points() sees whether it is missing.
pair_call <- function(routine, call, x, y, size) {
  p <- read_points(x, y, size, call)
  check_memory(call, p$n)
  p <- as_points(p)
  r <- .Call(routine, p$x, p$y, p$size)
  if (!is.null(p$names)) {
    # The list and its matrices are not shared, so these set attributes in
    # place; neither matrix is copied.
    dn <- list(p$names, p$names)
    dimnames(r$lsd) <- dn
    dimnames(r$eud) <- dn
  }
  r
}
