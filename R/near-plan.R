# The plan of a radius search, built once. The points of one set (the grid
# set) are sorted by the cell of a square grid they fall in. Each cell that
# holds a query point gets a list: the points of the (2k + 1) x (2k + 1)
# cells around it, in order of their index in the grid set. For one set, the
# queries are the grid's own points, and a query's candidates are the part
# of its cell's list after itself (with `twice`, all of it but itself); with
# `to`, the grid is `to` and the queries are the points of `x`, each taking
# its cell's whole list. So every query meets its candidates in order of j,
# and its rows need no sorting. The cells are those of R/near-grid.R. The
# plan knows nothing of the routines, of memory or of how the chunks are run.

# The plan for query points `p` and grid points `g` (g is NULL for one set),
# each a list(x, y, h): coordinates, all finite unless r is infinite, and
# half-extents. Returns list(grid, start, length, upper): `grid` the sorted
# grid points (x, y, h and o, each sorted place's index into the grid set)
# and `list`, the cells' lists as places in that order; `start` and
# `length`, for each query, its run (one row) or two runs (with `twice`: the
# points before it and those after it) in `list`, or, where there is no
# list, its cell's column runs of the sorted grid (`ordered` is then FALSE:
# its candidates are not in order of j); `upper` the candidate pairs,
# exactly, which bound the rows.
plan_grid <- function(p, g, r, twice = FALSE) {
  one_set <- is.null(g)
  if (one_set) g <- p
  n <- length(g$x)
  m <- length(p$x)
  cells <- grid_cells(if (one_set) p$x else c(p$x, g$x), if (one_set) p$y else c(p$y, g$y),
                      select_radius(r), n, one_set)
  k <- cells$k
  h_rows <- cells$ny + 2 * k
  # Each point's cell as one key, from 0, in order of column, then row.
  key <- (cells$cx + k) * h_rows + (cells$cy + k)
  if (cells$table) {
    key <- as.integer(key)
    h_rows <- as.integer(h_rows)
  }
  gkey <- if (one_set) key else key[m + seq_len(n)]
  qkey <- if (one_set) key else key[seq_len(m)]
  rm(key)
  cells$cx <- cells$cy <- NULL
  o <- order(gkey, method = "radix")
  grid <- list(x = g$x[o], y = g$y[o], h = g$h[o], o = o)
  sorted <- gkey[o]
  # The grid's cells as runs of `sorted`, looked up by a table of counts or
  # by key: the runs from key lo to key hi, as places in `sorted`. For one
  # set, the cells that hold queries are those that hold points.
  if (cells$table) {
    # counts[c + 2] holds cell c's points, and first[c + 1] is its first place.
    counts <- tabulate(sorted + 2L, (cells$nx + 2L * k) * h_rows + 1L)
    first <- cumsum(counts) + 1L
    runs <- function(lo, hi) list(first[lo + 1L], first[hi + 2L] - first[lo + 1L])
    if (one_set && !twice && k == 1L && cells$nu < forward_neighbours) {
      return(plan_forward(grid, sorted, first, h_rows))
    }
    if (one_set) {
      qcells <- which(counts > 0L)
      held <- counts[qcells]
      qcells <- qcells - 2L
    }
    rm(counts)
  } else {
    at <- which(c(TRUE, diff(sorted) != 0))
    cell_key <- sorted[at]
    first <- c(at, n + 1L)
    runs <- function(lo, hi) {
      a <- findInterval(lo - 0.5, cell_key) + 1L
      b <- findInterval(hi + 0.5, cell_key) + 1L
      list(first[a], first[b] - first[a])
    }
    if (one_set) {
      qcells <- cell_key
      held <- diff(first)
    }
  }
  # Each query's cell among qcells: for one set, by place in sorted order.
  if (one_set) {
    qcell <- rep.int(seq_along(qcells), held)
  } else {
    qcells <- unique(sort(qkey, method = "radix"))
    qcell <- match(qkey, qcells)
  }
  rm(sorted, qkey)
  # Each cell's list: the 2k + 1 column runs around it (see column_reach()),
  # then in order of index, by one key that sorts the entries by cell and
  # then by index.
  nr <- 2L * k + 1L
  st <- matrix(0L, nr, length(qcells))
  ln <- matrix(0L, nr, length(qcells))
  reach <- column_reach(k)
  for (d in seq_len(nr)) {
    mid <- qcells + (d - k - 1L) * h_rows
    run <- runs(mid - reach[d], mid + reach[d])
    st[d, ] <- run[[1L]]
    ln[d, ] <- run[[2L]]
  }
  per_cell <- colSums(ln)
  if (!cells$lists) {
    # With `to`, where queries seldom share a cell, a list would cost more
    # than its candidates: each query takes its cell's runs of the grid as
    # they are, and its rows are put in order of j once found.
    grid$list <- NULL
    start <- st[, qcell, drop = FALSE]
    len <- ln[, qcell, drop = FALSE]
    return(list(grid = grid, start = start, length = len, per_query = colSums(len),
                one_set = FALSE, twice = FALSE, upper = sum(per_cell[qcell]), ordered = FALSE,
                forward = FALSE))
  }
  places <- sequence(ln, from = st)
  rm(st, ln)
  sort_key <- rep.int(seq_along(qcells) * (n + 1), per_cell) + o[places]
  ord <- order(sort_key, method = "radix")
  places <- places[ord]
  cell_first <- cumsum(c(1, per_cell))
  cell_end <- cell_first[-1L] - 1
  if (one_set) {
    # Where each query stands in its cell's list, in sorted order, where the
    # keys increase (which findInterval() is fastest for); then by index.
    self <- findInterval(qcell * (n + 1) + o, sort_key[ord])
    start <- integer(n)
    len <- integer(n)
    start[o] <- self + 1L
    len[o] <- cell_end[qcell] - self
    if (twice) {
      before <- integer(n)
      before[o] <- self - cell_first[qcell]
      start <- rbind(start - before - 1L, start)
      len <- rbind(before, len)
    }
  } else {
    start <- cell_first[qcell]
    len <- per_cell[qcell]
  }
  start <- matrix(as.integer(start), ncol = m)
  len <- matrix(as.integer(len), ncol = m)
  per_query <- colSums(len)
  grid$list <- places
  list(grid = grid, start = start, length = len, per_query = per_query,
       one_set = one_set, twice = twice, upper = sum(per_query), ordered = TRUE, forward = FALSE)
}

# Neighbours per point below which one set is planned forward: sorting its
# rows costs less than the cells' lists (timed: forward took 0.8 times as
# long at 3 neighbours, as long at 28, 1.4 times at 78).
forward_neighbours <- 20

# The plan of one set with few neighbours per point, in sorted order: each
# point takes the rest of its cell and the next cell up (one run, as their
# keys follow each other) and the three cells of the next column (another),
# so that each pair is met once, from whichever point comes first in sorted
# order. Its rows then need sorting by i and j (`forward`).
plan_forward <- function(grid, sorted, first, h_rows) {
  n <- length(sorted)
  own <- seq_len(n) + 1L
  nxt <- sorted + (h_rows - 1L)
  start <- rbind(own, first[nxt + 1L])
  len <- rbind(first[sorted + 3L] - own, first[nxt + 4L] - first[nxt + 1L])
  dimnames(start) <- dimnames(len) <- NULL
  per_query <- colSums(len)
  list(grid = grid, start = start, length = len, per_query = per_query, one_set = TRUE,
       twice = FALSE, upper = sum(per_query), ordered = FALSE, forward = TRUE)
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
