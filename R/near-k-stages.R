# The stages of a k-nearest search that R/near-k-run.R runs for a chunk of
# queries: a ring of cells, or the whole grid set, then the k nearest of the
# candidates and their lsd, each value as the dense cell has it.

# The places of the squares `sq` whose root may be at most their query's
# bound (`per` squares a query): a few more than those, never fewer, so that
# only these need the root; none below a negative bound. Where the root
# rounds to at most b, the square is at most (b (1 + 2^-52))^2; the
# threshold is above that however it rounds, also where it underflows.
within_bound <- function(sq, bound, per) {
  thr <- (bound * (1 + 2^-30))^2 + 2^-1070
  thr[bound < 0] <- -1
  which(sq <= rep.int(thr, per))
}

# Ring R for queries `qs` (indices into the batch): the rows of the queries
# it settles, and those left for a wider ring or for the whole set.
ring_stage <- function(batch, grid, qs, tx, ty, R, self, k, r) {
  cx <- floor(tx[qs])
  cy <- floor(ty[qs])
  g <- ring_bound(grid, tx[qs], ty[qs], R)
  runs <- ring_runs(grid, cx, cy, R)
  per_query <- colSums(runs$length)
  # A query whose block holds fewer than k points besides itself, and whose
  # G falls short of r, cannot settle here: it goes on to the next ring
  # without the work.
  sparse <- per_query - batch$one_set < k & g < r
  left <- list(qs[sparse])
  whole <- list()
  go <- which(!sparse)
  chunks <- plan_chunks(per_query[go], batch$target)
  pieces <- vector("list", length(chunks$lo))
  for (c in seq_along(chunks$lo)) {
    a <- go[chunks$lo[c]:chunks$hi[c]]
    per <- per_query[a]
    b <- sequence(runs$length[, a], from = runs$start[, a])
    # One expression, so that R reuses its temporaries; x^2 is x * x.
    sq <- (grid$x[b] - rep.int(batch$x[qs[a]], per))^2 +
          (grid$y[b] - rep.int(batch$y[qs[a]], per))^2
    bound <- pmin(g[a], r)
    keep <- within_bound(sq, bound, per)
    b <- b[keep]
    # Each kept candidate's query, as its place in the chunk.
    at <- findInterval(keep - 1L, cumsum(per)) + 1L
    d <- sqrt(sq[keep])
    rm(sq, keep)
    # within_bound() keeps a few too many, seldom: mostly none.
    beyond <- d > bound[at]
    if (any(beyond)) {
      ok <- which(!beyond)
      b <- b[ok]
      at <- at[ok]
      d <- d[ok]
    }
    j <- grid$o[b]
    found <- tabulate(at, length(a))
    if (batch$one_set) {
      # A query itself: its distance made NaN, so that it sorts after the
      # others and select_nearest() lets it go.
      me <- which(j == self[qs[a]][at])
      d[me] <- NaN
      found <- found - tabulate(at[me], length(a))
    }
    # Settled: k within G, or every point within r within G, or the whole
    # finite grid searched. Points at an infinite coordinate may tie with or
    # follow the finite ones: a query that may need them searches everything.
    settled <- found >= k | r <= g[a]
    if (grid$n_inf > 0) {
      all_seen <- g[a] == Inf
      to_whole <- all_seen & found < k
      settled <- settled & !to_whole
      whole[[c]] <- qs[a][to_whole]
    }
    left[[length(left) + 1L]] <- qs[a][!settled]
    keep <- which(settled[at])
    # By the query's place in the chunk, in whose order the candidates come
    # already: sorting them by it costs less than by the query's index.
    piece <- select_nearest(at[keep], j[keep], d[keep], k)
    piece$q <- qs[a][piece$q]
    if (grid$n_inf > 0 && length(piece$q)) {
      # A k-th distance of Inf (the square overflowed) ties with the points
      # at an infinite coordinate, which may come first by index.
      ends <- c(which(piece$q[-1L] != piece$q[-length(piece$q)]), length(piece$q))
      tied <- piece$q[ends][piece$eud[ends] == Inf]
      if (length(tied)) {
        whole[[c]] <- c(whole[[c]], tied)
        piece <- drop_queries(piece, tied)
      }
    }
    pieces[[c]] <- piece
  }
  list(pieces = pieces, left = unlist(left, use.names = FALSE),
       whole = unlist(whole, use.names = FALSE))
}

# Queries `qs` against every point kept of the grid set in order of index: for a
# query with an infinite coordinate every distance is Inf or NaN, so its
# neighbours are the first k points whose distance is not NaN, all among the
# first k + n_inf + 1.
whole_stage <- function(batch, grid, qs, self, k, r) {
  g <- grid$all
  n <- length(g$x)
  fin <- is.finite(batch$x[qs]) & is.finite(batch$y[qs])
  per_query <- ifelse(fin, n, min(n, k + grid$n_inf + 1))
  chunks <- plan_chunks(per_query, batch$target)
  lapply(seq_along(chunks$lo), function(c) {
    a <- chunks$lo[c]:chunks$hi[c]
    per <- per_query[a]
    b <- sequence(per)
    q <- rep.int(qs[a], per)
    d <- sqrt((g$x[b] - rep.int(batch$x[qs[a]], per))^2 +
              (g$y[b] - rep.int(batch$y[qs[a]], per))^2)
    j <- if (is.null(grid$all_o)) b else grid$all_o[b]
    keep <- which(d <= r & j != self[q])
    select_nearest(q[keep], j[keep], d[keep], k)
  })
}

# The k nearest of each query among its candidates (q, j, d), by d and then
# j, those at a NaN distance left out. Rows come by query, in increasing order.
select_nearest <- function(q, j, d, k) {
  o <- order(q, d, j, method = "radix")
  if (length(o) && k < length(o)) {
    # Each query's first k, from the start of its run in o: the queries come
    # in increasing order.
    per <- tabulate(q)
    per <- per[per > 0L]
    o <- o[sequence(pmin(per, k), from = cumsum(per) - per + 1L)]
  }
  # A NaN distance marks a query itself (no distance within a bound is NaN).
  if (anyNA(d)) o <- o[!is.na(d[o])]
  list(q = q[o], j = j[o], eud = d[o])
}

drop_queries <- function(piece, qs) {
  keep <- which(!(piece$q %in% qs))
  lapply(piece, `[`, keep)
}

# Others within the radius of the first stage, on average, for k: enough that
# most points have k (of 10^5 uniform points, 1.9% have fewer at k = 1, 2.5%
# at k = 8).
radius_neighbours <- function(k) k + 2 * sqrt(k) + 1

# Candidate pairs per kept point and radius_neighbours(k) above which the
# first stage is not run: points so crowded that the radius would find far
# more than it needs.
radius_candidates <- 3

# For one set, a first stage before the rings: the pairs within a radius rho,
# each found once as a radius search finds it (R/near-plan.R), stand for both
# of their points, which halves the distances a ring computes. rho gives a
# point about radius_neighbours(k) others at the density its cell shows
# (`crowd`); a point with k others within rho has its k nearest among them,
# since the search misses none within rho, and so has every point where rho
# is r. Returns list(pieces of rows (ri, rn, j, eud), settled: a flag per
# query), or NULL where the stage would not pay. Points thinned from the grid
# are not among its queries, but can never be among anyone's k nearest. The
# stage makes `steps` steps of `progress` (NULL: none).
radius_stage <- function(call, grid, m, k, r, progress, steps) {
  nf <- length(grid$x)
  if (nf < 2L || !(grid$crowd > 1)) return(NULL)
  nb <- radius_neighbours(k)
  rho <- min(r, 2 * grid$wh * sqrt(nb / (pi * (grid$crowd - 1))))
  if (!is.finite(rho) || !(rho > 0)) return(NULL)
  # Without half-extents: the lsd of the rows kept is made at the end.
  p <- list(x = grid$x, y = grid$y, h = NULL)
  plan <- plan_grid(p, NULL, rho)
  plan_upper <- plan$upper
  if (plan_upper > radius_candidates * nb * nf) return(NULL)
  batches <- plan_batches(plan, p)
  rm(plan)
  shares <- share_steps(steps, length(batches))
  for (b in seq_along(batches)) batches[[b]]$steps <- shares[b]
  res <- run_batches(call, batches, near_batch, batch_in_worker, r = rho, progress = progress,
                     here_too = attr(batches, "here"))
  rm(batches)
  # The chunks' work is garbage by now, and longer than the pairs: where they
  # are many, it is let go before they are bound and doubled.
  if (plan_upper > 2^22) invisible(gc(verbose = FALSE))
  pieces <- held(unlist(res, recursive = FALSE, use.names = FALSE))
  rm(res)
  rows <- bind_pieces(pieces)
  # Each pair (a, b, d) stands for a row of both of its points, places in
  # the grid (whose order keeps the sort's work local).
  a <- if (is.null(rows$i)) rep.int(rows$ri, rows$rn) else rows$i
  b <- rows$j
  d <- rows$eud
  rm(rows)
  per <- tabulate(a, nf) + tabulate(b, nf)
  done <- per >= k | rho >= r
  settled <- logical(m)
  settled[grid$o[done]] <- TRUE
  # Blocks pay for their two orders only where the rows are many.
  blocks <- ceiling(2 * length(d) / stage_rows())
  if (blocks <= 4) {
    # The pairs let go once viewed both ways, so that only the views are held.
    views <- held(list(q = c(a, b), nb = c(b, a), d = c(d, d)))
    rm(a, b, d)
    return(list(pieces = list(stage_nearest(views, grid, k, done)), settled = settled))
  }
  # In blocks of consecutive places, each with its rows from both views of
  # the pairs, by a and by b.
  oa <- order(a, method = "radix")
  ob <- order(b, method = "radix")
  ca <- c(0L, cumsum(tabulate(a, nf)))
  cb <- c(0L, cumsum(tabulate(b, nf)))
  ends <- work_ends(per, blocks)
  los <- c(1L, ends[-length(ends)] + 1L)
  pieces <- lapply(seq_along(ends), function(e) {
    ia <- oa[seq.int(ca[los[e]] + 1L, length.out = ca[ends[e] + 1L] - ca[los[e]])]
    ib <- ob[seq.int(cb[los[e]] + 1L, length.out = cb[ends[e] + 1L] - cb[los[e]])]
    stage_nearest(held(list(q = c(a[ia], b[ib]), nb = c(b[ia], a[ib]), d = c(d[ia], d[ib]))),
                  grid, k, done)
  })
  # The blocks' work is let go before the rings add theirs.
  rm(a, b, d, oa, ob)
  invisible(gc(verbose = FALSE))
  list(pieces = pieces, settled = settled)
}

# Rows of the first stage per block at most: a block's rows and their sort
# take about 40 bytes each, and fewer blocks hold more garbage at the peak
# (at 1e6 points, k = 8: 634 MiB above the start with 2^20, 737 with 2^21,
# 1003 in one block). (The option is for tests, which need many blocks.)
stage_rows <- function() getOption("vembrale.stage_rows", 2^20)

# The k nearest rows of the places `done` among rows (q, nb, d) of places in
# the grid, held in `views` (taken out, so that each column can be let go
# once used), as a piece of runs of i (see R/near-rows.R), each query's rows
# by eud and j.
stage_nearest <- function(views, grid, k, done) {
  rows <- views$value
  rm("value", envir = views)
  q <- rows$q
  j <- grid$o[rows$nb]
  d <- rows$d
  rm(rows)
  o <- order(q, d, j, method = "radix")
  per <- tabulate(q, length(done))
  rm(q)
  # Each place done keeps its k nearest, or all it has: the start of its run
  # in o, which follows the runs of the places before it.
  ri <- which(done & per > 0L)
  rn <- pmin(per[ri], k)
  o <- o[sequence(rn, from = (cumsum(per) - per + 1L)[ri])]
  list(ri = grid$o[ri], rn = rn, j = j[o], eud = d[o])
}
