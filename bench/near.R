# Benchmark of lspairnear() and lspaircross() against their peers, each case
# in this one R process with the candidates interleaved, medians over the
# rounds. Writes bench/data/near.csv (case, n, candidate, median_ms, ratio,
# goal), ratio being the time over the peer's (or, for the parallel case,
# over the sequential time), and prints the peak memory of a fresh process
# at n = 1e6. Run from the repository root, pinned to the cores it may use:
#   taskset -c 0-7 Rscript bench/near.R
# Uniform points at 0.8 per unit^2, sizes uniform in [0.1, 0.5].

suppressPackageStartupMessages({
  library(vembrale)
  library(spatstat.geom)
})
rounds <- as.integer(Sys.getenv("BENCH_ROUNDS", "5"))
points <- function(n, seed = 1) {
  set.seed(seed)
  side <- sqrt(n / 0.8)
  list(x = runif(n, 0, side), y = runif(n, 0, side), s = runif(n, 0.1, 0.5), side = side)
}
closepairs_lsd <- function(P, s, r) {
  cp <- closepairs(P, r, what = "ijd", twice = FALSE)
  list(i = cp$i, j = cp$j, lsd = (s[cp$i] * 0.5 + s[cp$j] * 0.5) * cp$d, eud = cp$d)
}

# Median seconds of each candidate, the candidates in a fresh order each round.
race <- function(cands, rounds) {
  t <- matrix(NA_real_, rounds, length(cands), dimnames = list(NULL, names(cands)))
  for (k in seq_len(rounds)) {
    for (c in sample(names(cands))) {
      invisible(gc())
      t[k, c] <- system.time(cands[[c]]())[["elapsed"]]
    }
  }
  apply(t, 2, median)
}

rows <- list()
add <- function(case, n, times, base, goal) {
  for (c in names(times)) {
    rows[[length(rows) + 1L]] <<- data.frame(case = case, n = as.integer(n), candidate = c,
      median_ms = round(1000 * times[[c]], 1), ratio = round(times[[c]] / times[[base]], 3),
      goal = if (c == base) "" else goal)
  }
  print(rows[(length(rows) - length(times) + 1L):length(rows)])
}

for (cs in list(list(n = 1e5, r = 10, goal = "<= 1.5"), list(n = 1e6, r = 3.5, goal = "<= 3"))) {
  d <- points(cs$n)
  P <- ppp(d$x, d$y, c(0, d$side), c(0, d$side))
  a <- lspairnear(d$x, d$y, d$s, radius = cs$r)
  b <- closepairs_lsd(P, d$s, cs$r)
  stopifnot(nrow(a) == length(b$i))
  times <- race(list(closepairs = function() closepairs_lsd(P, d$s, cs$r),
                     lspairnear = function() lspairnear(d$x, d$y, d$s, radius = cs$r)),
                rounds)
  add(sprintf("pairs within r = %g", cs$r), cs$n, times, "closepairs", cs$goal)
}

# Four local worker processes, as plan(multisession, workers = 4) starts
# them, made once so that the rounds can switch between this cluster and
# the sequential plan without timing the workers' start-up each time.
if (requireNamespace("future.apply", quietly = TRUE)) {
  d <- points(1e6)
  cl <- parallelly::makeClusterPSOCK(4)
  four <- function() future::plan(future::cluster, workers = cl)
  run <- function() lspairnear(d$x, d$y, d$s, radius = 3.5)
  future::plan(future::sequential)
  want <- run()
  four()
  same <- identical(run(), want)   # also loads the package in the workers
  rm(want)
  cat("4 workers give the sequential result:", same, "\n")
  t <- matrix(NA_real_, rounds, 2, dimnames = list(NULL, c("sequential", "4 workers")))
  for (k in seq_len(rounds)) {
    for (c in sample(colnames(t))) {
      if (c == "sequential") future::plan(future::sequential) else four()
      invisible(gc())
      t[k, c] <- system.time(run())[["elapsed"]]
    }
  }
  future::plan(future::sequential)
  parallel::stopCluster(cl)
  add(if (same) "pairs within r = 3.5, 4 workers" else "4 workers: RESULT DIFFERS", 1e6,
      apply(t, 2, median), "sequential", "<= 0.5")
}

# lspaircross() against fields::rdist(), and the parts of its time that any
# build on the routines must pay: the routine calls on the unions of blocks
# alone (each writes at least four cells for each cell kept), and two fresh
# copies of an n x m matrix (each result is written once at least, into
# fresh pages).
if (requireNamespace("fields", quietly = TRUE)) {
  set.seed(2)
  x1 <- cbind(runif(4000), runif(4000))
  x2 <- cbind(runif(4000), runif(4000))
  s1 <- runif(4000)
  s2 <- runif(4000)
  blocks <- vembrale:::block_ranges(4000)
  routine <- vembrale:::.lspairdist
  union_calls <- function() {
    for (cols in blocks) {
      for (rows in blocks) {
        .Call(routine, c(x1[rows, 1], x2[cols, 1]), c(x1[rows, 2], x2[cols, 2]),
              c(s1[rows], s2[cols]))
      }
    }
  }
  full <- matrix(0, 4000, 4000)
  two_copies <- function() {
    a <- full
    a[1] <- 1
    b <- full
    b[1] <- 1
    list(a, b)
  }
  times <- race(list(fields_rdist = function() fields::rdist(x1, x2),
                     lspaircross = function() lspaircross(x1, size = s1, to = x2, to_size = s2),
                     union_calls = union_calls, two_copies = two_copies),
                rounds)
  add("both 4000 x 4000 matrices (rdist: one)", 4000, times[c("fields_rdist", "lspaircross")],
      "fields_rdist", "<= 1")
  add("4000 x 4000: parts of lspaircross", 4000,
      times[c("fields_rdist", "union_calls", "two_copies")], "fields_rdist", "part")
  rm(full)
}

out <- do.call(rbind, rows)
dir.create("bench/data", showWarnings = FALSE)
write.csv(out, "bench/data/near.csv", row.names = FALSE)
print(out)

# Peak memory of a fresh process at n = 1e6: VmHWM before and after the call.
script <- tempfile(fileext = ".R")
writeLines(c(
  "hwm <- function() as.numeric(sub('[^0-9]*([0-9]+).*', '\\\\1', grep('^VmHWM', readLines('/proc/self/status'), value = TRUE))) / 1024",
  "library(vembrale); set.seed(1); n <- 1e6; side <- sqrt(n / 0.8)",
  "x <- runif(n, 0, side); y <- runif(n, 0, side); s <- runif(n, 0.1, 0.5)",
  "before <- hwm(); res <- lspairnear(x, y, s, radius = 3.5); after <- hwm()",
  "size <- as.numeric(object.size(res)) / 2^20",
  "cat(sprintf('n = 1e6, r = 3.5: %d rows, result %.0f MiB; peak %.0f MiB before the call, %.0f MiB after: %.0f MiB above the result\\n', nrow(res), size, before, after, after - before - size))"),
  script)
system2(file.path(R.home("bin"), "Rscript"), script)
