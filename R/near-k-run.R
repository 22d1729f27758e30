# Runs a k-nearest search on the grid from plan_nearest(): the queries cut
# into batches, one per worker of the user's future::plan(), as for the
# radius. A batch searches ring after ring (R = 1, 2, 3, then doubling) for
# the queries not yet settled, in chunks of about chunk_target() candidates,
# the formula in vectorised R with the dense cell's operand order:
# dx = x[j] - x[i], d = sqrt(dx * dx + dy * dy), and the sum of half-extents
# with the larger index first. Queries with an infinite coordinate, and those
# whose neighbours may include points at an infinite coordinate, search every
# point instead, in order of index. The stages are in R/near-k-stages.R.

# The rows of the k nearest (at most) for queries p (list(x, y, h)) among
# grid set g (NULL for one set), within r, as one piece in order of i, then
# eud, then j. The queries are searched in order of their cells, and their
# rows put in order of i at the end, each query's as a run.
run_nearest <- function(call, p, g, k, r) {
  one_set <- is.null(g)
  grid <- plan_nearest(if (one_set) p else g, k)
  # Progress steps of the whole search, shared by its stages: the first takes
  # all but one where it runs.
  m <- length(p$x)
  steps <- if (m * 9 * cell_points(k) / chunk_target() > progress_steps) progress_steps else 1L
  progress <- if (steps > 1L && requireNamespace("progressr", quietly = TRUE)) {
    progressr::progressor(steps = steps)
  }
  first <- if (one_set) radius_stage(call, grid, m, k, r, progress, steps - 1L)
  ord <- query_order(p, grid, if (is.null(first)) seq_len(m) else which(!first$settled))
  rest <- if (is.null(first)) steps else 1L
  batches <- nearest_batches(p, ord, grid, k, one_set, rest)
  if (!length(batches) && !is.null(progress)) progress(amount = rest)
  res <- run_batches(call, batches, nearest_batch, nearest_in_worker, grid = grid, k = k,
                     r = r, progress = progress)
  rm(batches, grid)
  if (!is.null(first)) res <- c(first$pieces, res)
  rm(first)
  # The stages' work is garbage by now: where the rows are many, it is let go
  # before they are bound and sorted, which double them for a while.
  if (sum(vapply(res, function(p) length(p$j), 0L)) > 2^22) invisible(gc(verbose = FALSE))
  # Each query's rows come together, by eud and j, in one piece (the pieces
  # held only by their box, so that each column is freed once placed).
  pieces <- held(res)
  rm(res)
  rows <- merge_pieces(pieces)
  if (!length(rows$j)) return(no_rows())
  rows$i <- rep.int(rows$ri, rows$rn)
  list(i = rows$i, j = rows$j, lsd = rows_lsd(rows, p$h, if (one_set) p$h else g$h, one_set),
       eud = rows$eud)
}

# The queries qs (indices into p) in order of their cell, so that the
# candidates of queries searched together lie together in memory; those off
# the grid last.
query_order <- function(p, grid, qs) {
  if (grid$nx == 0 || !length(qs)) return(qs)
  cx <- floor((p$x[qs] * 0.5 - grid$x0) / grid$wh)
  cy <- floor((p$y[qs] * 0.5 - grid$y0) / grid$wh)
  key <- pmin(pmax(cx, -1), grid$nx) * (grid$ny + 2) + pmin(pmax(cy, -1), grid$ny)
  qs[order(key, method = "radix", na.last = TRUE)]
}

# Batches of consecutive queries of `ord` (indices into p), about equal in
# work: one per worker where the search is large enough to be worth their
# trip. The batches make `steps` progress steps in all.
nearest_batches <- function(p, ord, grid, k, one_set, steps) {
  m <- length(ord)
  work <- m * 9 * cell_points(k)
  target <- chunk_target()
  workers <- if (work >= 16 * target && parallel_here()) future::nbrOfWorkers() else 1L
  nb <- max(1L, min(as.integer(workers), m))
  ends <- unique(as.integer(round(m * seq_len(nb) / nb)))
  ends <- ends[ends > 0L]
  los <- c(1L, ends[-length(ends)] + 1L)
  steps <- share_steps(steps, length(ends))
  lapply(seq_along(ends), function(b) {
    q <- ord[los[b]:ends[b]]
    list(id = q, x = p$x[q], y = p$y[q], h = p$h[q], one_set = one_set, steps = steps[b],
         target = target)
  })
}

# Grid points per column of a ring below which its queries look at every
# point instead: each column costs a run, two lookups and their work.
ring_columns <- 16

nearest_in_worker <- function(batch, ...) asNamespace("vembrale")$nearest_batch(batch, ...)

# One batch's rows, here or in a worker, as one piece: each query's rows
# together, by eud and j, the queries in no order (`id` maps the batch's
# queries to their indices).
nearest_batch <- function(batch, grid, k, r, progress = NULL) {
  m <- length(batch$x)
  self <- if (batch$one_set) batch$id else integer(m)
  pieces <- list()
  whole <- integer()
  if (grid$nx > 0) {
    tx <- (batch$x * 0.5 - grid$x0) / grid$wh
    ty <- (batch$y * 0.5 - grid$y0) / grid$wh
    near <- is.finite(tx) & is.finite(ty) & abs(tx) <= 2^28 & abs(ty) <= 2^28
    whole <- which(!near)
    left <- which(near)
  } else {
    whole <- seq_len(m)
    left <- integer()
  }
  if (k >= grid$n - batch$one_set) {
    # Every point is a neighbour: no ring can leave one out.
    whole <- seq_len(m)
    left <- integer()
  }
  R <- 1
  done <- 0L
  while (length(left)) {
    if (min(2 * R + 1, grid$nx) * ring_columns >= grid$nf) {
      # A ring this wide costs more in runs than a look at every point.
      whole <- c(whole, left)
      break
    }
    res <- ring_stage(batch, grid, left, tx, ty, R, self, k, r)
    pieces <- c(pieces, res$pieces)
    whole <- c(whole, res$whole)
    left <- res$left
    if (R == 1 && !is.null(progress) && batch$steps > 1L) {
      progress(amount = batch$steps - 1L)
      done <- batch$steps - 1L
    }
    R <- if (R < 3) R + 1 else 2 * R
  }
  if (length(whole)) pieces <- c(pieces, whole_stage(batch, grid, sort(whole), self, k, r))
  if (!is.null(progress) && batch$steps > done) progress(amount = batch$steps - done)
  # The chunks' work is garbage by now, as long as the rows or longer: where
  # the rows are many, let it go before they are bound and sorted, which
  # double them for a while. (At 1e6 points, k = 8: 3.1 times the result at
  # the peak with it, 3.5 without; 1% of the time.)
  if (sum(vapply(pieces, function(p) length(p$j), 0L)) > 2^21) invisible(gc(verbose = FALSE))
  box <- held(pieces)
  rm(pieces)
  rows <- bind_pieces(box)
  if (!length(rows$j)) return(no_rows())
  c(query_runs(batch$id[rows$q]), list(j = rows$j, eud = rows$eud))
}
