# The plan of a radius search, built once. The points of one set (the grid
# set) are sorted by the cell of a square grid they fall in. Each cell that
# holds a query point gets a list: the points of the (2k + 1) x (2k + 1)
# cells around it, in order of their index in the grid set. For one set, the
# queries are the grid's own points, and a query's candidates are the part
# of its cell's list after itself (with `twice`, all of it but itself); with
# `to`, the grid is `to` and the queries are the points of `x`, each taking
# its cell's whole list. So every query meets its candidates in order of j,
# and its rows need no sorting. The cells are those of R/near-grid.R. The
# plan is built in two steps: the cells and their column runs here, once;
# the lists, per strip of cells, where the strip runs (strip_runs()), so
# that workers build their own and only a strip of the grid travels. The
# plan knows nothing of the routines, of memory or of how the chunks are run.

# The plan for query points `p` and grid points `g` (g is NULL for one set),
# each a list(x, y): coordinates, all finite unless r is infinite (other
# fields are not used). Returns list(grid, st, ln, per_cell, work, upper):
# `grid` the sorted grid points (x, y and o, each sorted place's index into
# the grid set); for each cell that holds queries, in order of key, `st` and
# `ln` its 2k + 1 column runs of the sorted grid (one column each),
# `per_cell` their length, `work` its candidates times its queries; for one
# set, `held`, each cell's points (its queries, in sorted order), and with
# `to`, `qcell`, each query's cell; `lists` whether the cells keep lists
# (else each query takes its cell's runs as they are, and its candidates
# are not in order of j: `ordered` is FALSE); `upper` the candidate pairs,
# exactly, which bound the rows. Planned forward (plan_forward()), it holds
# each query's runs instead.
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
  grid <- list(x = g$x[o], y = g$y[o], o = o)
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
  # With `to`, each query's cell among qcells (for one set, the queries are
  # the sorted points, `held` by each cell).
  if (!one_set) {
    qcells <- unique(sort(qkey, method = "radix"))
    qcell <- match(qkey, qcells)
  }
  rm(sorted, qkey)
  # Each cell's 2k + 1 column runs around it (see column_reach()), which
  # strip_runs() makes a list of, in order of index.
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
  # A cell's list is met by each of its queries, each pair of one set from
  # both of its points: the candidates after the query, or all but itself
  # with `twice`.
  work <- per_cell * if (one_set) held else tabulate(qcell, length(qcells))
  upper <- if (one_set) (sum(work) - n) / (if (twice) 1 else 2) else sum(work)
  list(grid = grid, st = st, ln = ln, per_cell = per_cell, work = work,
       held = if (one_set) held, qcell = if (!one_set) qcell, upper = upper,
       one_set = one_set, twice = twice, lists = cells$lists, ordered = cells$lists,
       forward = FALSE)
}

# The plan cut into `nb` strips of consecutive cells (in order of key: by
# column, then row), of about equal work. A strip carries the part of the
# sorted grid its cells' runs reach (one run of places, as the keys of the
# cells and of their runs increase together), those runs as places in it,
# and its queries: for one set, the points of its cells, a run of that part;
# with `to`, the queries of its cells, in order of index (`qids`, NULL where
# the strip is the whole plan). Planned forward, the strips are runs of the
# sorted queries instead.
plan_strips <- function(plan, p, nb) {
  if (plan$forward) return(forward_strips(plan, nb))
  nc <- length(plan$per_cell)
  ends <- work_ends(plan$work, nb)
  los <- c(1L, ends[-length(ends)] + 1L)
  whole <- length(ends) == 1L
  common <- list(one_set = plan$one_set, twice = plan$twice, lists = plan$lists,
                 ordered = plan$ordered, forward = FALSE, whole = whole)
  if (whole) {
    return(list(c(plan[c("grid", "st", "ln", "per_cell", "held", "qcell")],
                  list(qfrom = 1L, x = p$x, y = p$y), common)))
  }
  if (plan$one_set) {
    qcum <- cumsum(c(0L, plan$held))
  } else {
    qs <- split(seq_along(plan$qcell), findInterval(plan$qcell, los))
  }
  lapply(seq_along(ends), function(s) {
    cs <- los[s]:ends[s]
    st <- plan$st[, cs, drop = FALSE]
    ln <- plan$ln[, cs, drop = FALSE]
    if (plan$one_set) {
      qa <- qcum[los[s]] + 1L
      qb <- qcum[ends[s] + 1L]
    } else {
      qa <- .Machine$integer.max
      qb <- 0L
    }
    a <- min(st, qa)
    b <- max(st + ln - 1L, qb)
    at <- seq.int(a, length.out = max(0L, b - a + 1L))
    strip <- list(grid = lapply(plan$grid, `[`, at), st = st - (a - 1L), ln = ln,
                  per_cell = plan$per_cell[cs])
    strip <- if (plan$one_set) {
      c(strip, list(held = plan$held[cs], qfrom = qa - a + 1L))
    } else {
      q <- qs[[s]]
      c(strip, list(qcell = plan$qcell[q] - (los[s] - 1L), x = p$x[q], y = p$y[q],
                    qids = q))
    }
    c(strip, common)
  })
}

# The last of each of `nb` runs of about equal work, as indices into `work`.
work_ends <- function(work, nb) {
  n <- length(work)
  if (nb < 2L || n < 2L) return(n)
  cum <- cumsum(work)
  ends <- unique(c(findInterval(cum[n] * seq_len(nb - 1L) / nb, cum), n))
  ends[ends > 0L]
}

# The queries' runs of one strip (see plan_strips()), with the lists of its
# cells: list(grid, x, y, start, length, per_query, ids, qids) as
# chunk_rows() takes it. A strip's grid is numbered from 1 in order of index
# (`grid$o`; `ids` gives each number's index in the grid set, NULL where the
# strip is whole), so that its points keep their order. For one set, the
# queries are then all the strip's points, numbered alike; those outside its
# cells have no candidates.
strip_runs <- function(strip) {
  grid <- strip$grid
  if (strip$forward) return(strip)
  n <- length(grid$x)
  if (!strip$whole) {
    by <- order(grid$o, method = "radix")
    strip$ids <- grid$o[by]
    grid$o[by] <- seq_len(n)
    if (strip$one_set) {
      strip$x <- grid$x[by]
      strip$y <- grid$y[by]
    }
  }
  o <- grid$o
  st <- strip$st
  ln <- strip$ln
  per_cell <- strip$per_cell
  m <- length(strip$x)
  strip$st <- strip$ln <- strip$per_cell <- NULL
  if (!strip$lists) {
    # With `to`, where queries seldom share a cell, a list would cost more
    # than its candidates: each query takes its cell's runs of the grid as
    # they are, and its rows are put in order of j once found.
    qcell <- strip$qcell
    strip$start <- st[, qcell, drop = FALSE]
    strip$length <- ln[, qcell, drop = FALSE]
    strip$per_query <- colSums(strip$length)
    strip$grid <- grid
    strip$first <- 0L
    return(strip)
  }
  places <- sequence(ln, from = st)
  rm(st, ln)
  # An integer key where it fits: radix order takes about half as long.
  step <- if ((length(per_cell) + 1) * (n + 1) < .Machine$integer.max) n + 1L else n + 1
  sort_key <- rep.int(seq_along(per_cell) * step, per_cell) + o[places]
  ord <- order(sort_key, method = "radix")
  places <- places[ord]
  cell_first <- cumsum(c(1, per_cell))
  cell_end <- cell_first[-1L] - 1
  if (strip$one_set) {
    # Where each query stands in its cell's list, in sorted order, where the
    # keys increase (which findInterval() is fastest for); then by index.
    held <- strip$held
    qcell <- rep.int(seq_along(held), held)
    qo <- if (strip$whole) o else o[strip$qfrom - 1L + seq_along(qcell)]
    self <- findInterval(qcell * (n + 1) + qo, sort_key[ord])
    start <- integer(n)
    len <- integer(n)
    start[qo] <- self + 1L
    len[qo] <- cell_end[qcell] - self
    if (strip$twice) {
      before <- integer(n)
      before[qo] <- self - cell_first[qcell]
      start <- rbind(start - before - 1L, start)
      len <- rbind(before, len)
    }
  } else {
    qcell <- strip$qcell
    start <- cell_first[qcell]
    len <- per_cell[qcell]
  }
  strip$start <- matrix(as.integer(start), ncol = m)
  strip$length <- matrix(as.integer(len), ncol = m)
  strip$per_query <- colSums(strip$length)
  grid$list <- places
  strip$grid <- grid
  strip$first <- 0L
  strip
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

# Runs of the sorted queries of a forward plan, of about equal candidates,
# each with the part of the sorted grid from its first query to the last
# place its runs reach (`o` stays the index in the grid set: i and j come
# out as they are).
forward_strips <- function(plan, nb) {
  ends <- work_ends(plan$per_query, nb)
  los <- c(1L, ends[-length(ends)] + 1L)
  whole <- length(ends) == 1L
  lapply(seq_along(ends), function(s) {
    q <- los[s]:ends[s]
    strip <- list(one_set = TRUE, twice = FALSE, ordered = FALSE, forward = TRUE, whole = whole,
                  first = 0L, per_query = plan$per_query[q])
    if (whole) {
      return(c(strip, list(grid = plan$grid, start = plan$start, length = plan$length,
                           x = plan$grid$x, y = plan$grid$y)))
    }
    st <- plan$start[, q, drop = FALSE]
    ln <- plan$length[, q, drop = FALSE]
    at <- los[s]:max(st + ln - 1L, ends[s])
    grid <- lapply(plan$grid, `[`, at)
    c(strip, list(grid = grid, start = st - (los[s] - 1L), length = ln,
                  x = grid$x[seq_along(q)], y = grid$y[seq_along(q)]))
  })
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
