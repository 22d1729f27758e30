# Runs a plan from plan_grid(): its queries cut into batches, one per worker
# of the user's future::plan() when future.apply is installed, each batch a
# run of chunks. A chunk evaluates the formula on its candidate pairs in
# vectorised R, each operation rounded on its own as the routines round it:
# dx = x[j] - x[i], d = sqrt(dx * dx + dy * dy), lsd = (h[j] + h[i]) * d,
# with i the query (the smaller index for one set) and j the grid point. So
# every row has the bits of the dense result's cell.

# Candidate pairs per chunk: vectors of this many elements stay in the
# processor's cache between the steps of the formula. Below 16 chunks' worth,
# a call runs in this process whatever the plan: a worker would only add its
# trip. (The option is for tests, which need many small chunks.)
chunk_target <- function() getOption("vembrale.batch_cells", 2^17)

# Progress steps of a call that has more chunks than this.
progress_steps <- 20L

# The rows of a plan for queries `p` (list(x, y, h)) as one piece (see
# R/near-rows.R) in order of i, then j, with i and j indices into the query
# and grid sets; or, with `count`, the number of rows only. `box` holds the
# plan, which is let go here before the rows are bound (unless counting).
run_plan <- function(call, box, p, r, count = FALSE) {
  plan <- box$value
  if (!count) rm("value", envir = box)
  # Planned forward, the queries are the grid's points in sorted order.
  forward <- plan$forward
  if (forward) p <- plan$grid
  batches <- plan_batches(plan, p, r)
  grid <- plan$grid
  rm(plan)
  steps <- sum(vapply(batches, `[[`, 0L, "steps"))
  progress <- if (!count && steps > 1L && requireNamespace("progressr", quietly = TRUE)) {
    progressr::progressor(steps = steps)
  }
  res <- run_batches(call, batches, near_batch, batch_in_worker, grid = grid, r = r,
                     count = count, progress = progress)
  if (count) return(sum(unlist(res, use.names = FALSE)))
  rm(batches, grid)
  rows <- bind_pieces(held(res))
  if (!forward || !length(rows$j)) return(rows)
  o <- order(rows$i, rows$j, method = "radix")
  list(i = rows$i[o], j = rows$j[o], lsd = rows$lsd[o], eud = rows$eud[o])
}

# The queries cut into batches of about equal work: one per worker, or one
# only where the plan is sequential or the work small. Each batch carries
# what its chunks need of the queries, and how many progress steps it makes.
plan_batches <- function(plan, p, r) {
  total <- sum(plan$per_query)
  target <- chunk_target()
  workers <- if (total >= 16 * target && parallel_here()) future::nbrOfWorkers() else 1L
  nb <- max(1L, min(as.integer(workers), length(p$x)))
  n <- length(p$x)
  cum <- cumsum(plan$per_query)
  ends <- if (nb > 1L) unique(c(findInterval(total * seq_len(nb - 1L) / nb, cum), n)) else n
  ends <- ends[ends > 0L]
  los <- c(1L, ends[-length(ends)] + 1L)
  per_batch <- if (total / target > progress_steps) {
    as.integer(ceiling(progress_steps / length(ends)))
  } else 1L
  lapply(seq_along(ends), function(b) {
    q <- los[b]:ends[b]
    whole <- length(q) == n
    list(first = los[b] - 1L, x = p$x[q], y = p$y[q], h = p$h[q],
         start = if (whole) plan$start else plan$start[, q, drop = FALSE],
         length = if (whole) plan$length else plan$length[, q, drop = FALSE],
         per_query = plan$per_query[q], twice = plan$twice,
         ordered = plan$ordered, forward = plan$forward, steps = per_batch, target = target)
  })
}

# One batch, here or in a worker: its chunks' rows bound into one piece, or
# their count with `count`.
near_batch <- function(batch, grid, r, count = FALSE, progress = NULL) {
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
  bind_pieces(held(out))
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
    # By one integer key where it fits (a third faster than two keys).
    j <- grid$o[b[hit]]
    n <- length(grid$o)
    o <- if (length(q) < .Machine$integer.max / (n + 1)) {
      order(rep.int(seq.int(0L, by = n + 1L, length.out = length(q)), rn) + j, method = "radix")
    } else order(rep.int(seq_along(q), rn), j, method = "radix")
    hit <- hit[o]
    j <- j[o]
  }
  b <- b[hit]
  d <- d[hit]
  lsd <- (grid$h[b] + rep.int(batch$h[q], rn)) * d
  if (!sort_j) j <- grid$o[b]
  if (batch$forward || batch$twice) {
    # A row met from its larger index, j < i, is the dense cell (j, i), whose
    # sum is h[i] + h[j]: the same number, but where both are NaN, the
    # payload of h[i]. In the forward plan, i is the smaller of the two.
    i <- rep.int(q + batch$first, rn)
    if (batch$forward) i <- grid$o[i]
    if (anyNA(lsd)) {
      s <- which(j < i & is.na(lsd))
      hj <- grid$h[b[s]]
      hi <- rep.int(batch$h[q], rn)[s]
      both <- which(is.na(hj) & is.na(hi))
      lsd[s[both]] <- (hi[both] + hj[both]) * d[s[both]]
    }
    if (batch$forward) return(list(i = pmin(i, j), j = pmax(i, j), lsd = lsd, eud = d))
  }
  # i as runs: each query of the chunk and its number of rows.
  list(ri = q + batch$first, rn = rn, j = j, lsd = lsd, eud = d)
}

# `here(batch, ...)` on each batch: through the user's plan (`worker`, the
# same function as loaded there) where there are several, else here.
run_batches <- function(call, batches, here, worker, ...) {
  if (length(batches) < 2L) return(lapply(batches, here, ...))
  tryCatch(future.apply::future_lapply(batches, worker, ..., future.seed = NULL,
                                       future.scheduling = 1),
           FutureError = function(e) worker_failed(call, e))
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
