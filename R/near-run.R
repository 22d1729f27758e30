# Runs a plan from plan_grid(): cut into batches, strips of its cells, a few
# per worker of the user's future::plan() when future.apply is installed,
# and a few for this process, which runs them meanwhile; each batch builds
# its strip's lists (where it runs, so that only its part of the grid
# travels), then runs its chunks. A chunk evaluates the distance on its
# candidate pairs in vectorised R, each operation rounded on its own as the
# routines round it: dx = x[j] - x[i], d = sqrt(dx * dx + dy * dy), with i
# the query (the smaller index for one set) and j the grid point; the rows'
# lsd = (h[j] + h[i]) * d is made once they are bound (rows_lsd()). So every
# row has the bits of the dense result's cell.

# Candidate pairs per chunk: vectors of this many elements stay in the
# processor's cache between the steps of the formula. Below 16 chunks' worth,
# a call runs in this process whatever the plan: a worker would only add its
# trip. (The option is for tests, which need many small chunks.)
chunk_target <- function() getOption("vembrale.batch_cells", 2^17)

# Strips per worker: narrower strips keep a batch's part of the grid in the
# processor's cache, and each finished batch's rows travel while the worker
# runs its next (timed at 10^6 points, r = 3.5, 4 workers, 7 rounds: 0.53 of
# the sequential time against 0.56 with one strip per worker).
strips_per_worker <- 4L

# Strips this process runs itself while the workers run theirs: a worker's
# share and one more, for the rows that then need no trip (timed as above,
# 5 rounds: 0.45, 0.43, 0.41 and 0.43 of the sequential time with 3, 4, 5
# and 6; 0.54 with none).
strips_here <- strips_per_worker + 1L

# Progress steps of a call that has more chunks than this.
progress_steps <- 20L

# `steps` progress steps shared among nb batches, as whole numbers.
share_steps <- function(steps, nb) {
  if (nb < 1L) return(integer())
  as.integer(diff(floor(steps * 0:nb / nb)))
}

# The rows of a plan for queries `p` and grid points `g` (each list(x, y, h);
# g NULL for one set), list(i, j, lsd, eud) in order of i, then j, with i
# and j indices into the query and grid sets (with no rows, an empty piece,
# see R/near-rows.R); or, with `count`, the number of rows only. `box` holds
# the plan, which is let go here before the rows are bound (unless
# counting).
run_plan <- function(call, box, p, g, r, count = FALSE) {
  plan <- box$value
  if (!count) rm("value", envir = box)
  forward <- plan$forward
  one_set <- plan$one_set
  batches <- plan_batches(plan, p)
  rm(plan)
  steps <- sum(vapply(batches, `[[`, 0L, "steps"))
  progress <- if (!count && steps > 1L && requireNamespace("progressr", quietly = TRUE)) {
    progressr::progressor(steps = steps)
  }
  res <- run_batches(call, batches, near_batch, batch_in_worker, r = r, count = count,
                     progress = progress, here_too = attr(batches, "here"))
  if (count) return(sum(unlist(res, use.names = FALSE)))
  rm(batches)
  # The pieces held only by their box, so that each column is freed once
  # bound.
  pieces <- held(unlist(res, recursive = FALSE, use.names = FALSE))
  rm(res)
  # Planned forward, the rows come in no order of i and are sorted once; else
  # the strips' runs of i interleave.
  if (!forward) {
    rows <- merge_pieces(pieces)
    if (!length(rows$j)) return(rows)
    rows <- list(i = rep.int(rows$ri, rows$rn), j = rows$j, eud = rows$eud)
  } else {
    rows <- bind_pieces(pieces)
    if (!length(rows$j)) return(rows)
    o <- order(rows$i, rows$j, method = "radix")
    rows <- list(i = rows$i[o], j = rows$j[o], eud = rows$eud[o])
  }
  # The rows' lsd, once they are in order and bound, whole: its two
  # temporaries of 8 bytes a row come once the chunks' pieces are gone, below
  # the peak of binding them, and the rows travel from the workers without
  # it (10^5 points, r = 10, 15 M rows: 0.92 of the time of an lsd made in
  # the chunks, against 1.11 in pieces of 2^20 rows; 10^6 points, r = 3.5,
  # 4 workers, spatstat loaded: 2.2 to 2.6 s against 2.8 to 3.1).
  lsd <- rows_lsd(rows, p$h, if (one_set) p$h else g$h, one_set, most = Inf)
  list(i = rows$i, j = rows$j, lsd = lsd, eud = rows$eud)
}

# The plan cut into batches of about equal work: strips_per_worker per
# worker and strips_here for this process (the last ones, attribute
# `here`), or one only where the plan is sequential or the work small. Each
# batch is a strip of the plan (plan_strips()) with how many progress steps
# it makes.
plan_batches <- function(plan, p) {
  total <- plan$upper
  target <- chunk_target()
  workers <- if (total >= 16 * target && parallel_here()) future::nbrOfWorkers() else 1L
  here <- if (workers > 1L) strips_here else 0L
  nb <- if (workers > 1L) as.integer(workers) * strips_per_worker + here else 1L
  # (The option is for tests, which need strips without workers.)
  nb <- getOption("vembrale.strips", nb)
  batches <- plan_strips(plan, p, nb)
  per_batch <- if (total / target > progress_steps) {
    as.integer(ceiling(progress_steps / length(batches)))
  } else 1L
  batches <- lapply(batches, function(b) c(b, list(steps = per_batch, target = target)))
  structure(batches, here = if (length(batches) > here) here else 0L)
}

# One batch, here or in a worker: its strip's runs, then its chunks' rows as
# a list of pieces, with the indices of the query and grid sets; or their
# count with `count`. The pieces are bound only once, with all the others
# (see R/near-rows.R), so that no row is copied twice.
near_batch <- function(batch, r, count = FALSE, progress = NULL) {
  batch <- strip_runs(batch)
  grid <- batch$grid
  batch$grid <- NULL
  chunks <- plan_chunks(batch$per_query, batch$target)
  nc <- length(chunks$lo)
  out <- vector("list", nc)
  done <- 0L
  for (c in seq_len(nc)) {
    out[[c]] <- chunk_rows(batch, chunks$lo[c]:chunks$hi[c], grid, r, count)
    # The batch's steps, spread over its chunks.
    step <- (c * batch$steps) %/% nc
    if (!is.null(progress) && step > done) {
      progress(amount = step - done)
      done <- step
    }
  }
  if (count) return(sum(unlist(out, use.names = FALSE)))
  qids <- if (batch$one_set) batch$ids else batch$qids
  for (c in seq_len(nc)) out[[c]] <- strip_indices(out[[c]], batch$ids, qids)
  out
}

# The rows of queries q (indices into the batch) with their candidates,
# which come in order of j for each query where the plan has lists.
chunk_rows <- function(batch, q, grid, r, count) {
  per <- batch$per_query[q]
  b <- sequence(batch$length[, q], from = batch$start[, q])
  if (batch$ordered) b <- grid$list[b]
  # One expression, so that R reuses its temporaries; x^2 is x * x.
  d <- sqrt((grid$x[b] - rep.int(batch$x[q], per))^2 +
            (grid$y[b] - rep.int(batch$y[q], per))^2)
  hit <- which(d <= r)
  if (count) return(length(hit))
  # Each query's rows: the hits up to its last candidate, counted by a search
  # per query rather than per hit.
  ends <- findInterval(cumsum(per), hit)
  rn <- ends - c(0L, ends[-length(ends)])
  # Without lists, rows come by query; within one, in order of j once
  # sorted (planned forward, they are sorted once bound).
  sort_j <- !batch$ordered && !batch$forward
  if (sort_j) {
    j <- grid$o[b[hit]]
    n <- length(grid$o)
    o <- if (n <= count_range() && length(q) <= count_range()) {
      # By j, then stably by query: two counting sorts, where one key of
      # both would be sorted by its bytes.
      oj <- order(j, method = "radix")
      oj[order(rep.int(seq_along(q), rn)[oj], method = "radix")]
    } else if (length(q) < .Machine$integer.max / (n + 1)) {
      # By one integer key where it fits, rather than two keys.
      order(rep.int(seq.int(0L, by = n + 1L, length.out = length(q)), rn) + j, method = "radix")
    } else order(rep.int(seq_along(q), rn), j, method = "radix")
    hit <- hit[o]
    j <- j[o]
  }
  b <- b[hit]
  d <- d[hit]
  if (!sort_j) j <- grid$o[b]
  # The rows' lsd is made once they are bound (run_plan()).
  if (batch$forward) {
    # Planned forward, i is the smaller index of the two.
    i <- grid$o[rep.int(q, rn)]
    return(list(i = pmin(i, j), j = pmax(i, j), eud = d))
  }
  # i as runs: each query of the chunk and its number of rows.
  list(ri = q + batch$first, rn = rn, j = j, eud = d)
}

# Integer keys of a range up to this R's radix order sorts by counting
# (timed on 10^5 rows of 340 queries among 10^5 points: 1.7 ms by j, then
# by query, against 3.4 ms for one key of both). (The option is for tests,
# which need the other way on small sets.)
count_range <- function() getOption("vembrale.count_range", 1e5)

# `here(batch, ...)` on each batch: through the user's plan (`worker`, the
# same function as loaded there) where there are several, else here. With
# `here_too`, the last that many run here while the workers run the others,
# each worker one future for a run of them; without, one future per batch,
# so that a worker's rows travel while it runs its next.
run_batches <- function(call, batches, here, worker, ..., here_too = 0L) {
  if (length(batches) < 2L || !parallel_here()) return(lapply(batches, here, ...))
  if (here_too < 1L) {
    return(tryCatch(future.apply::future_lapply(batches, worker, ..., future.seed = NULL,
                                                future.scheduling = Inf),
                    FutureError = function(e) worker_failed(call, e)))
  }
  nb <- length(batches)
  away <- seq_len(nb - here_too)
  groups <- split(away, ceiling(seq_along(away) * future::nbrOfWorkers() / length(away)))
  args <- list(...)
  # What each future runs, with its globals given as values.
  run_group <- quote(lapply(b, function(x) do.call(f, c(list(x), args))))
  futures <- tryCatch(lapply(groups, function(g) {
    future::future(run_group, substitute = FALSE,
                   globals = list(b = batches[g], f = worker, args = args), packages = NULL,
                   seed = NULL)
  }), FutureError = function(e) worker_failed(call, e))
  res <- vector("list", nb)
  res[-away] <- lapply(batches[-away], here, ...)
  res[unlist(groups, use.names = FALSE)] <- tryCatch(
    unlist(lapply(futures, future::value), recursive = FALSE, use.names = FALSE),
    FutureError = function(e) worker_failed(call, e))
  res
}

# Whether batches may go to the workers of the user's plan: with
# future.apply installed, and not in a forked child (of mclapply(), say),
# whose workers' connections belong to its parent; a child that used them
# would break the parent's plan.
parallel_here <- function() {
  requireNamespace("future.apply", quietly = TRUE) &&
    !(requireNamespace("parallelly", quietly = TRUE) && parallelly::isForkedChild())
}

# What a worker runs: the batch function of this package as loaded there,
# so that none of the package's functions travel with the batches.
batch_in_worker <- function(batch, ...) asNamespace("vembrale")$near_batch(batch, ...)

# A worker failed (it was killed, or lost its connection). The plan's
# workers are started again, as setting the same plan does, so that the next
# call can use them; this call stops with an error that says so.
worker_failed <- function(call, e) {
  restarted <- tryCatch({
    # In two steps: plan() takes an expression as it is written.
    strategies <- future::plan("list")
    future::plan(strategies)
    TRUE
  }, error = function(e) FALSE)
  why <- strsplit(conditionMessage(e), "\n")[[1L]][1L]
  stop_vembrale(paste0("A worker of the future plan failed during this call (", why, "). ",
            if (restarted) "The plan's workers were started again: run the call again."
            else "Set the plan again with future::plan(), then run the call again."), call = call)
}
