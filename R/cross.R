# The two n x m matrices between the points of x (rows) and those of `to`
# (columns). Each block is read from one routine call on the union
# [x block, to block], x first, so cell (k, l) is the routine's cell for the
# pair with dx = to_x[l] - x[k] and w = (h_to[l] + h_x[k]) * d.

lspaircross <- function(x, y = NULL, size, to, to_size) {
  cross_call(.lspairdist, sys.call(), x, y, size, to, to_size)
}

lspaircrossla <- function(x, y = NULL, size, to, to_size) {
  cross_call(.lspairdistla, sys.call(), x, y, size, to, to_size)
}

# Most points per block side. Unions of 300 to 600 points timed alike.
# Larger ones, whose matrices the routine backs with huge pages, were faster
# in some processes and far slower in others (huge pages are not always to
# be had); smaller ones pay R's cost per call more often.
cross_block <- 200L

# `size`, `to` and `to_size` come unforced, so that the readers see whether
# they are missing.
cross_call <- function(routine, call, x, y, size, to, to_size) {
  args <- read_points(x, y, size, call)
  other <- read_to_points(to, to_size, call)
  n <- args$n
  m <- other$n
  # The results, one union's two matrices and their two wanted blocks, and
  # the coordinates and sizes of both sets twice over (as given and in blocks).
  check_bytes(call, 16 * n * m + 32 * min(n + m, 2 * cross_block)^2 + 48 * (n + m),
              sprintf("%.0f x %.0f points", n, m),
              sprintf("the two %.0f x %.0f matrices", n, m))
  args <- as_points(args)
  other <- as_points(other)
  rows <- block_ranges(n)
  a <- block_pieces(args$x, args$y, args$size, rows)
  lsd <- matrix(0, n, m)
  eud <- matrix(0, n, m)
  if (n > 0) {
    b <- list(x = other$x, y = other$y, s = other$size)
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
