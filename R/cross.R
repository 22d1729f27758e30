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

# Most points per block side. Unions of 300 to 600 points timed alike.
# Larger ones, whose matrices the routine backs with huge pages, were faster
# in some processes and far slower in others (huge pages are not always to
# be had); smaller ones pay R's cost per call more often.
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
  # The results, one union's two matrices and their two wanted blocks, and
  # the coordinates and sizes of both sets twice over (as given and in blocks).
  check_bytes(call, 16 * n * m + 32 * min(n + m, 2 * cross_block)^2 + 48 * (n + m),
              sprintf("%.0f x %.0f points", n, m),
              sprintf("the two %.0f x %.0f matrices", n, m))
  rows <- block_ranges(n)
  a <- block_pieces(as_double(args$x), as_double(args$y), full_sizes(args), rows)
  lsd <- matrix(0, n, m)
  eud <- matrix(0, n, m)
  if (n > 0) {
    b <- list(x = as_double(other$x), y = as_double(other$y), s = full_sizes(other))
    for (cols in block_ranges(m)) {
      bx <- b$x[cols]
      by <- b$y[cols]
      bs <- b$s[cols]
      for (k in seq_along(rows)) {
        na <- length(rows[[k]])
        # The x block first: the wanted cells are rows 1..na of the to columns.
        want <- na + seq_along(cols)
        r <- .Call(routine, c(a$x[[k]], bx), c(a$y[[k]], by), c(a$s[[k]], bs))
        lsd[rows[[k]], cols] <- r$lsd[seq_len(na), want]
        eud[rows[[k]], cols] <- r$eud[seq_len(na), want]
      }
    }
  }
  if (!is.null(args$names) || !is.null(other$names)) {
    dn <- list(args$names, other$names)
    dimnames(lsd) <- dn
    dimnames(eud) <- dn
  }
  list(lsd = lsd, eud = eud)
}

# 1..n cut into the fewest ranges of at most cross_block, their lengths
# differing by at most one: an uneven last block (say 10 points against 200)
# would make its union's call write 22 cells for each one it keeps.
block_ranges <- function(n) {
  if (n == 0) return(list())
  k <- ceiling(n / cross_block)
  ends <- (seq_len(k) * as.double(n)) %/% k
  Map(seq.int, c(1L, ends[-k] + 1L), ends)
}

# The coordinates and sizes of one set cut into the blocks `ranges`.
block_pieces <- function(x, y, s, ranges) {
  list(x = lapply(ranges, function(i) x[i]), y = lapply(ranges, function(i) y[i]),
       s = lapply(ranges, function(i) s[i]))
}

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
