# The two n x m matrices between the points of x (rows) and those of `to`
# (columns), read from one routine call on the union [x, to] where it is
# small, else from one on each union [x block, to block]; x first either
# way, so cell (k, l) is the routine's cell for the pair with
# dx = to_x[l] - x[k] and w = (h_to[l] + h_x[k]) * d.

lspaircross <- function(x, y = NULL, size, to, to_size) {
  cross_call(.lspairdist, sys.call(), x, y, size, to, to_size)
}

lspaircrossla <- function(x, y = NULL, size, to, to_size) {
  cross_call(.lspairdistla, sys.call(), x, y, size, to, to_size)
}

# Most points per block side. In a plain session blocks of 200 took 0.59
# times rdist's time at 4,000 x 4,000, blocks of 500 0.78 and of 1,000
# 1.14, and the whole union 1.04: a small union's matrices stay in the
# caches, and a large one's are fresh pages.
cross_block <- 200L

# `size`, `to` and `to_size` come unforced, so that the readers see whether
# they are missing.
cross_call <- function(routine, call, x, y, size, to, to_size) {
  args <- read_points(x, y, size, call)
  other <- read_to_points(to, to_size, call)
  n <- args$n
  m <- other$n
  side <- cross_sides(call, n, m)
  args <- as_points(args)
  other <- as_points(other)
  if (n == 0 || m == 0) {
    lsd <- matrix(0, n, m)
    eud <- matrix(0, n, m)
  } else if (side[1L] == n && side[2L] == m) {
    # One call on the whole union, x first: the wanted cells are its rows
    # 1..n of the to columns.
    r <- .Call(routine, c(args$x, other$x), c(args$y, other$y), c(args$size, other$size))
    want <- n + seq_len(m)
    lsd <- r$lsd[seq_len(n), want, drop = FALSE]
    eud <- r$eud[seq_len(n), want, drop = FALSE]
    rm(r)
  } else {
    rows <- block_ranges(n, side[1L])
    a <- block_pieces(args$x, args$y, args$size, rows)
    lsd <- matrix(0, n, m)
    eud <- matrix(0, n, m)
    for (cols in block_ranges(m, side[2L])) {
      cx <- other$x[cols]
      cy <- other$y[cols]
      cs <- other$size[cols]
      for (k in seq_along(rows)) {
        na <- length(rows[[k]])
        # The x block first: the wanted cells are rows 1..na of the to columns.
        want <- na + seq_along(cols)
        r <- .Call(routine, c(a$x[[k]], cx), c(a$y[[k]], cy), c(a$s[[k]], cs))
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

# Most points in a union called whole: its two matrices, up to 8 MiB each,
# come from memory malloc keeps, where larger ones are fresh pages that a
# virtual machine's host may have to back again. In a plain session the
# whole union took 0.70 and 0.83 times as long as blocks at 300 x 300 and
# 500 x 500, but 1.28 and 1.54 times at 700 x 700 and 1,000 x 1,000.
cross_union_most <- 1024

# The most points of x and of `to` one routine call takes: all of both when
# the union holds at most cross_union_most points, writes at most a quarter
# more cells than blocks would for the same result, and its two matrices,
# 16 (n + m)^2 bytes, fit the memory check beside the results; else blocks
# of at most cross_block a side. Stops with the memory error when even those
# do not fit (32 u^2 bytes for a union of u points: its two matrices and the
# two wanted blocks). The results and the coordinates and sizes of both
# sets, twice over, count in every case.
cross_sides <- function(call, n, m) {
  results <- 16 * n * m + 48 * (n + m)
  a <- min(n, cross_block)
  b <- min(m, cross_block)
  if (n > 0 && m > 0 && n + m <= cross_union_most &&
      (n + m)^2 <= 1.25 * n * m * (a + b)^2 / (a * b)) {
    union <- results + 16 * (n + m)^2
    if (union <= memory_room(call, union)) return(c(n, m))
  }
  check_bytes(call, results + 32 * min(n + m, 2 * cross_block)^2,
              sprintf("%.0f x %.0f points", n, m), sprintf("the two %.0f x %.0f matrices", n, m))
  c(a, b)
}

# 1..n cut into the fewest ranges of at most `most`, their lengths differing
# by at most one: an uneven last block (say 10 points against 200) would
# make its union's call write 22 cells for each one it keeps.
block_ranges <- function(n, most) {
  if (n == 0) return(list())
  k <- ceiling(n / most)
  ends <- (seq_len(k) * as.double(n)) %/% k
  Map(seq.int, c(1L, ends[-k] + 1L), ends)
}

# The coordinates and sizes of one set cut into the blocks `ranges`.
block_pieces <- function(x, y, s, ranges) {
  list(x = lapply(ranges, function(i) x[i]), y = lapply(ranges, function(i) y[i]),
       s = lapply(ranges, function(i) s[i]))
}
