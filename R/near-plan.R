# The plan of a radius search, built once: the points of one set (the grid
# set) sorted by the cell of a square grid they fall in, and for every query
# point the runs of that sorted order that hold every point within the
# radius of it. For one set, the queries are the grid's own points; with
# `to`, the grid is `to` and the queries are the points of `x`. The plan
# knows nothing of the routines, of memory or of how the chunks are run.
#
# A cell has side w, at least the widened radius over k. Two points within
# it of each other are at most k cells apart along each axis, so a query's
# candidates are the points of the (2k + 1) x (2k + 1) cells around its own:
# 2k + 1 column runs, each one run of the sorted order. Which points are
# candidates only decides the work, never a value: every row is then the
# formula on its pair, and the exact test on that distance keeps it.

# The widened radius that selects candidates. Rounding makes a computed
# distance at most a few units in the last place below the true one, or far
# below it where the squares underflow (below about 1.5e-154); both margins
# cover that.
select_radius <- function(r) r * (1 + 2^-40) + 2^-500

# Cells a point's neighbours would fill, at most, before the grid is made
# coarser or looked up by key: a table of this many counts costs more than
# its lookups save.
table_cells <- function(n) max(2^20, 8 * n)

# Cells per radius: one where a point has few neighbours, as each run costs
# more than its candidates; more where candidates dominate, since finer cells
# fit the disc more closely (4.5, 3.1 and 2.7 times its area in candidates
# for 1, 2 and 3).
cells_per_radius <- function(neighbours) {
  if (neighbours < 6) 1L else if (neighbours < 60) 2L else 3L
}

# The plan for query points `p` and grid points `g` (g is NULL for one set),
# each a list(x, y, h): coordinates, all finite unless r is infinite, and
# half-extents. Returns list(grid, start, length, per_query, upper): `grid`
# the sorted grid points (x, y, h and o, each sorted place's index into the
# grid set); `start` and `length` the query points' column runs; per_query
# their candidates; `upper` the candidate pairs, exactly, which bound the
# rows.
plan_grid <- function(p, g, r, twice = FALSE) {
  one_set <- is.null(g)
  if (one_set) g <- p
  rs <- select_radius(r)
  n <- length(g$x)
  all_x <- if (one_set) p$x else c(p$x, g$x)
  all_y <- if (one_set) p$y else c(p$y, g$y)
  cells <- grid_cells(all_x, all_y, rs, n, length(all_x))
  k <- cells$k
  h_rows <- cells$ny + 2 * k
  # Each point's cell as one key, from 0, in order of column, then row; the
  # grid's points sorted by it, in their own order within a cell.
  key <- (cells$cx + k) * h_rows + (cells$cy + k)
  if (cells$table) key <- as.integer(key)
  gkey <- if (one_set) key else key[length(p$x) + seq_len(n)]
  o <- order(gkey, method = "radix")
  grid <- list(x = g$x[o], y = g$y[o], h = g$h[o], o = o)
  sorted <- gkey[o]
  if (cells$table) {
    # Key + 1 indexes a table of where each cell's run starts.
    first <- cumsum(c(1L, tabulate(sorted + 1L, (cells$nx + 2L * k) * h_rows)))
    lookup <- function(lo, hi) list(first[lo + 1L], first[hi + 2L] - first[lo + 1L])
  } else {
    starts <- which(c(TRUE, sorted[-1L] != sorted[-n]))
    cell_key <- sorted[starts]
    first <- c(starts, n + 1L)
    lookup <- function(lo, hi) {
      a <- findInterval(lo - 0.5, cell_key) + 1L
      b <- findInterval(hi + 0.5, cell_key) + 1L
      list(first[a], first[b] - first[a])
    }
  }
  # The column runs of each query: rows d of two (2k + 1) x queries
  # matrices, starts and lengths, so that a query's runs are adjacent.
  qkey <- if (one_set) key else key[seq_along(p$x)]
  nr <- 2L * k + 1L
  start <- matrix(0L, nr, length(qkey))
  len <- matrix(0L, nr, length(qkey))
  for (d in seq_len(nr)) {
    lo <- qkey + ((d - k - 1L) * h_rows - k)
    run <- lookup(lo, lo + 2L * k)
    start[d, ] <- run[[1L]]
    len[d, ] <- run[[2L]]
  }
  per_query <- colSums(len)
  # A query's own run holds the query itself, and for one set every other
  # candidate pair is met from both of its points.
  upper <- if (!one_set) sum(per_query)
           else if (twice) sum(per_query) - n
           else (sum(per_query) - n) / 2
  list(grid = grid, start = start, length = len, per_query = per_query,
       one_set = one_set, twice = twice, upper = upper)
}

# Cell indices, from 0, of the points (x, y) for widened radius rs, with the
# grid's size: list(cx, cy, nx, ny, k, table). `n` grid points decide how
# many cells per radius; `m` points in all decide the size of the table.
grid_cells <- function(x, y, rs, n, m) {
  if (!is.finite(rs) || m < 2L) {
    z <- numeric(length(x))
    return(list(cx = z, cy = z, nx = 1, ny = 1, k = 1L, table = TRUE))
  }
  # On halved coordinates, so that no span of finite ones overflows.
  hx <- x * 0.5
  hy <- y * 0.5
  x0 <- min(hx)
  y0 <- min(hy)
  sx <- max(hx) - x0
  sy <- max(hy) - y0
  density <- n / max(4 * sx * sy, 4 * rs * rs)
  k <- cells_per_radius(density * pi * rs * rs)
  # Half the cell side, w / 2. At most 2^40 cells along each axis keeps the
  # rounding of a cell index far below one cell, so two points within rs of
  # each other are never more than k cells apart.
  wh <- max(rs * (1 + 2^-10) / k * 0.5, sx / 2^40, sy / 2^40)
  repeat {
    cx <- floor((hx - x0) / wh)
    cy <- floor((hy - y0) / wh)
    nx <- max(cx) + 1
    ny <- max(cy) + 1
    cells <- (nx + 2 * k) * (ny + 2 * k)
    if (cells <= table_cells(m)) return(list(cx = cx, cy = cy, nx = nx, ny = ny, k = k, table = TRUE))
    # Too many cells for a table: where the points leave wide gaps, the gaps
    # are shrunk, which changes no cell's neighbours; else the cells are
    # looked up by key, exact below 2^52.
    cx <- squeeze(cx, k)
    cy <- squeeze(cy, k)
    nx <- max(cx) + 1
    ny <- max(cy) + 1
    cells <- (nx + 2 * k) * (ny + 2 * k)
    if (cells <= table_cells(m)) return(list(cx = cx, cy = cy, nx = nx, ny = ny, k = k, table = TRUE))
    if (cells < 2^52) return(list(cx = cx, cy = cy, nx = nx, ny = ny, k = k, table = FALSE))
    # Coarser cells are always correct, if slower.
    wh <- wh * 2
  }
}

# Cell indices with each gap of more than k + 1 between occupied ones cut to
# k + 1: two indices are within k of each other before exactly when they are
# after, and the largest is less than (k + 1) times the number of distinct
# ones.
squeeze <- function(c, k) {
  u <- sort(unique(c), method = "radix")
  at <- cumsum(c(0, pmin(diff(u), k + 1)))
  at[match(c, u)]
}

# Chunks of consecutive queries of about `target` candidates each:
# a list of index ranges (lo, hi) into the queries.
plan_chunks <- function(per_query, target) {
  n <- length(per_query)
  if (!n) return(list(lo = integer(), hi = integer()))
  cum <- cumsum(per_query)
  ends <- unique(c(if (cum[n] >= target) findInterval(seq(target, cum[n], by = target), cum), n))
  ends <- ends[ends > 0L]
  list(lo = c(1L, ends[-length(ends)] + 1L), hi = ends)
}

# Pairs certainly within r: those of points in one cell of side r / sqrt(2),
# a little less, whose distance cannot round above r. A lower bound on the
# rows, in O(n); 0 where no such cells can be cut.
certain_pairs <- function(p, g, r, twice = FALSE) {
  one_set <- is.null(g)
  x <- if (one_set) p$x else c(p$x, g$x)
  y <- if (one_set) p$y else c(p$y, g$y)
  from_g <- if (one_set) NULL else rep(c(FALSE, TRUE), c(length(p$x), length(g$x)))
  ok <- is.finite(x) & is.finite(y)
  x <- x[ok]
  y <- y[ok]
  from_g <- from_g[ok]
  if (length(x) < 2L) return(0)
  hx <- x * 0.5
  hy <- y * 0.5
  fh <- if (is.finite(r)) r / sqrt(2) * (1 - 2^-9) * 0.5 else Inf
  span <- max(max(hx) - min(hx), max(hy) - min(hy))
  if (span == 0 || (!is.finite(fh) && span <= 1e150)) {
    cx <- cy <- numeric(length(x))
  } else if (!is.finite(fh)) {
    # A square may overflow.
    return(0)
  } else if (fh > 1e150 || span / fh > 2^40) {
    # Cells so fine, or so wide, that an index could round or a square
    # overflow: only points at one place count.
    cx <- x
    cy <- y
  } else {
    cx <- floor((hx - min(hx)) / fh)
    cy <- floor((hy - min(hy)) / fh)
  }
  o <- order(cx, cy, method = "radix")
  cx <- cx[o]
  cy <- cy[o]
  m <- length(cx)
  starts <- which(c(TRUE, cx[-1L] != cx[-m] | cy[-1L] != cy[-m]))
  if (one_set) {
    counts <- diff(c(starts, m + 1L))
    return(sum(counts * (counts - 1)) / if (twice) 1 else 2)
  }
  in_g <- cumsum(from_g[o])
  grid_in <- diff(c(0, in_g[c(starts[-1L] - 1L, m)]))
  counts <- diff(c(starts, m + 1L))
  sum(as.double(grid_in) * (counts - grid_in))
}
