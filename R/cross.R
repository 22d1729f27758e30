# The two n x m matrices between the points of x (rows) and those of `to`
# (columns). Each block is read from one routine call on the union
# [x block, to block], x first, so cell (k, l) is the routine's cell for the
# pair with dx = to_x[l] - x[k] and w = (h_to[l] + h_x[k]) * d.

lspaircross <- function(x, y = NULL, size, to, to_size) {
  cross_call(.lspairdist, sys.call(), x, y, if (!missing(size)) size, missing(size),
             if (!missing(to)) to, missing(to), if (!missing(to_size)) to_size,
             missing(to_size))
}

lspaircrossla <- function(x, y = NULL, size, to, to_size) {
  cross_call(.lspairdistla, sys.call(), x, y, if (!missing(size)) size, missing(size),
             if (!missing(to)) to, missing(to), if (!missing(to_size)) to_size,
             missing(to_size))
}

# Points per block side. A union of two blocks, 400 points, keeps both of
# the routine's matrices (2.6 MB) in cache while the block is read.
cross_block <- 200L

cross_call <- function(routine, call, x, y, size, size_missing, to, to_missing,
                       to_size, to_size_missing) {
  args <- pair_arguments(call, x, y, size, size_missing)
  if (to_missing) {
    stop_pair(call, "`to` is missing: give the points the columns are for, as a two-column ",
              "matrix, a data frame or a list with `x` and `y`, or a point pattern.")
  }
  other <- other_set(call, to, to_size, to_size_missing)
  n <- args$n
  m <- other$n
  check_bytes(call, 16 * n * m + 16 * min(n + m, 2 * cross_block)^2 + 8 * (n + m),
              sprintf("%.0f x %.0f points", n, m),
              sprintf("the two %.0f x %.0f matrices", n, m))
  a <- list(x = as_double(args$x), y = as_double(args$y), s = full_sizes(args))
  b <- list(x = as_double(other$x), y = as_double(other$y), s = full_sizes(other))
  lsd <- matrix(0, n, m)
  eud <- matrix(0, n, m)
  for (cb in block_starts(m)) {
    cols <- cb:min(m, cb + cross_block - 1L)
    for (rb in block_starts(n)) {
      rows <- rb:min(n, rb + cross_block - 1L)
      na <- length(rows)
      r <- .Call(routine, c(a$x[rows], b$x[cols]), c(a$y[rows], b$y[cols]),
                 c(a$s[rows], b$s[cols]))
      lsd[rows, cols] <- r$lsd[seq_len(na), na + seq_along(cols)]
      eud[rows, cols] <- r$eud[seq_len(na), na + seq_along(cols)]
    }
  }
  if (!is.null(args$names) || !is.null(other$names)) {
    dn <- list(args$names, other$names)
    dimnames(lsd) <- dn
    dimnames(eud) <- dn
  }
  list(lsd = lsd, eud = eud)
}

block_starts <- function(n) if (n > 0) seq(1L, n, by = cross_block) else integer()

full_sizes <- function(args) {
  s <- as_double(args$size)
  if (length(s) == 1L) rep(s, args$n) else s
}

# The other set of points, `to`, read as `x` is, with its sizes `to_size`.
other_set <- function(call, to, to_size, to_size_missing) {
  if (!holds_both(to)) {
    stop_pair(call, "`to` is ", describe(to), "; it must hold both coordinates of the ",
              "other points: a two-column matrix, a data frame with `x` and `y`, a list ",
              "with `x` and `y`, or a point pattern.")
  }
  xy <- split_coordinates(call, to, "to")
  xy$n <- length(xy$x)
  if (length(xy$y) != xy$n) {
    stop_pair(call, sprintf("`to` must hold as many second coordinates as first, but has %.0f ",
                            xy$n), sprintf("first and %.0f second.", length(xy$y)))
  }
  size <- point_sizes(call, to_size, to_size_missing, xy, to, "to_size")
  list(x = xy$x, y = xy$y, size = size, names = xy$names, n = xy$n)
}
