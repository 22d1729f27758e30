# Benchmark of lspairnear() and lspaircross() against their peers. Each timed
# case runs in this one R process, the candidates interleaved in a fresh
# random order each round, medians over the rounds:
#   1. pairs within r = 0.5, 1, 3, 10 of 1e5 uniform points (1 per unit^2)
#      against spatstat.geom::closepairs() plus the size-weighted formula;
#   2. the same at n = 1e6 (0.8 per unit^2), r = 3.5;
#   3. the bei trees tiled to about 2e5 points, r = 5;
#   4. pairs between 1e5 points and about 4000 (`to`), r = 10, both ways
#      round, against spatstat.geom::crosspairs() plus the formula;
#   5. 4 workers against the sequential plan at n = 1e6, r = 3.5;
#   6. lspaircross() at 1000 x 1000 and 4000 x 4000 against fields::rdist()
#      plus the formula;
#   7. in fresh Rscript processes (default heap) at n = 1e6, r = 3.5: the
#      first and a second call's time and gc time, and the peak memory.
# A case whose peer package is missing is skipped with a note.
#
# Run from the repository root, with R_LIBS pointing at the installed
# package and pinned to the cores it may use:
#   R_LIBS=.lib taskset -c 0-7 Rscript bench/near.R
# Writes bench/data/near.csv (case, n, candidate, median_ms, ratio, goal;
# ratio is the time over the peer's, or over sequential for case 5) and
# bench/data/near-memory.csv. Environment:
#   BENCH_ROUNDS  rounds per case (default 5, or 3 with BENCH_QUICK)
#   BENCH_QUICK=1 only cases 1 (r = 0.5, 10), 4 and 7; writes nothing
#                 unless BENCH_OUT is given
#   BENCH_SCALE   divides every n (default 1), for trial runs
#   BENCH_OUT     the timings' CSV (default bench/data/near.csv); the
#                 memory CSV goes beside it as <name>-memory.csv

suppressPackageStartupMessages(library(vembrale))
source("bench/race.R")
source("bench/sets.R")
options(width = 160)
quick <- Sys.getenv("BENCH_QUICK", "0") == "1"
rounds <- as.integer(Sys.getenv("BENCH_ROUNDS", if (quick) "3" else "5"))
scale <- as.numeric(Sys.getenv("BENCH_SCALE", "1"))
out_path <- Sys.getenv("BENCH_OUT", if (quick) "" else "bench/data/near.csv")
N <- function(n) max(2L, as.integer(round(n / scale)))
has <- function(...) {
  pkgs <- c(...)
  ok <- vapply(pkgs, requireNamespace, logical(1), quietly = TRUE)
  if (!all(ok)) cat("skipped: package", paste(pkgs[!ok], collapse = ", "), "missing\n")
  all(ok)
}
cat(sprintf("rounds %d, scale 1/%g%s\n", rounds, scale, if (quick) ", quick" else ""))

# Data ---------------------------------------------------------------------

# uniform() and bei_tiled() are in bench/sets.R.
as_ppp <- function(d, xr = c(0, d$side), yr = xr) spatstat.geom::ppp(d$x, d$y, xr, yr)

# Peers: the pairs as the peer gives them, then the formula in R.
closepairs_lsd <- function(P, s, r) {
  cp <- spatstat.geom::closepairs(P, r, what = "ijd", twice = FALSE)
  list(i = cp$i, j = cp$j, lsd = (s[cp$i] * 0.5 + s[cp$j] * 0.5) * cp$d, eud = cp$d)
}
crosspairs_lsd <- function(X, Y, sx, sy, r) {
  cp <- spatstat.geom::crosspairs(X, Y, r, what = "ijd")
  list(i = cp$i, j = cp$j, lsd = (sy[cp$j] * 0.5 + sx[cp$i] * 0.5) * cp$d, eud = cp$d)
}
rdist_lsd <- function(x1, x2, h1, h2) {
  d <- fields::rdist(x1, x2)
  list(lsd = outer(h1, h2, "+") * d, eud = d)
}

# Helpers ------------------------------------------------------------------

# Same pair count and near-equal sums of both distances (row orders differ).
same_pairs <- function(a, b) {
  ok <- nrow(a) == length(b$i) &&
    isTRUE(all.equal(sum(a$eud), sum(b$eud), tolerance = 1e-9)) &&
    isTRUE(all.equal(sum(a$lsd), sum(b$lsd), tolerance = 1e-9))
  cat(sprintf("  check: %d rows, peer %d rows: %s\n", nrow(a), length(b$i), if (ok) "same" else "DIFFERENT"))
  ok
}

rows <- list()
add <- function(case, n, times, base, goal) {
  new <- data.frame(case = case, n = as.integer(n), candidate = names(times),
                    median_ms = round(1000 * unname(times), 1),
                    ratio = round(unname(times / times[[base]]), 3),
                    goal = ifelse(names(times) == base, "", goal))
  print(new, row.names = FALSE)
  rows[[length(rows) + 1L]] <<- new
}

# 1-3. Pairs within one set --------------------------------------------------

within_case <- function(case, d, P, r, goal) {
  cat(case, "\n")
  if (!same_pairs(lspairnear(d$x, d$y, d$s, radius = r), closepairs_lsd(P, d$s, r))) return()
  add(case, length(d$x),
      race(list(closepairs = function() closepairs_lsd(P, d$s, r),
                lspairnear = function() lspairnear(d$x, d$y, d$s, radius = r)), rounds),
      "closepairs", goal)
}

if (has("spatstat.geom")) {
  d <- uniform(N(1e5), 1, seed = 1)
  P <- as_ppp(d)
  for (r in if (quick) c(0.5, 10) else c(0.5, 1, 3, 10)) {
    within_case(sprintf("pairs within r = %g, density 1", r), d, P, r, "<= 1.0")
  }
  if (!quick) {
    d <- uniform(N(1e6), 0.8, seed = 1)
    within_case("pairs within r = 3.5, density 0.8", d, as_ppp(d), 3.5, "<= 1.0")
    if (has("spatstat.data")) {
      # 8 x 7 tiles: 201,824 trees; fewer tiles when scaled down.
      k <- max(1, sqrt(scale))
      d <- bei_tiled(max(1L, round(8 / k)), max(1L, round(7 / k)), seed = 3)
      within_case("bei tiled, pairs within r = 5", d, as_ppp(d, d$xr, d$yr), 5, "<= 1.0")
    }
  }
  rm(d, P)
}

# 4. Pairs between two sets ---------------------------------------------------

if (has("spatstat.geom")) {
  big <- uniform(N(1e5), 1, seed = 1)
  small <- uniform(N(4037), 1, seed = 4, side = big$side)
  X <- as_ppp(big)
  Y <- as_ppp(small)
  xb <- cbind(big$x, big$y)
  xs <- cbind(small$x, small$y)
  ways <- list(
    list(case = sprintf("%d to %d points, r = 10", nrow(xb), nrow(xs)), n = nrow(xb),
         ours = function() lspairnear(xb, size = big$s, radius = 10, to = xs, to_size = small$s),
         peer = function() crosspairs_lsd(X, Y, big$s, small$s, 10)),
    list(case = sprintf("%d to %d points, r = 10", nrow(xs), nrow(xb)), n = nrow(xs),
         ours = function() lspairnear(xs, size = small$s, radius = 10, to = xb, to_size = big$s),
         peer = function() crosspairs_lsd(Y, X, small$s, big$s, 10)))
  for (w in ways) {
    cat(w$case, "\n")
    if (!same_pairs(w$ours(), w$peer())) next
    add(w$case, w$n, race(list(crosspairs = w$peer, lspairnear = w$ours), rounds), "crosspairs", "<= 1.5")
  }
  rm(big, small, X, Y, xb, xs, ways)
}

# 5. Four workers -------------------------------------------------------------

# Four local worker processes, as plan(multisession, workers = 4) starts
# them, made once so that the rounds switch between this cluster and the
# sequential plan without timing the workers' start-up.
if (!quick && has("parallelly", "future", "future.apply")) {
  cat("4 workers against sequential, r = 3.5\n")
  d <- uniform(N(1e6), 0.8, seed = 1)
  cl <- parallelly::makeClusterPSOCK(4)
  seq_plan <- function() future::plan(future::sequential)
  four <- function() future::plan(future::cluster, workers = cl)
  run <- function() lspairnear(d$x, d$y, d$s, radius = 3.5)
  seq_plan()
  want <- run()
  four()
  same <- identical(run(), want)   # also loads the package in the workers
  rm(want)
  cat("  check: 4 workers give the sequential result:", same, "\n")
  if (same) {
    add("pairs within r = 3.5, 4 workers", length(d$x),
        race(list(sequential = run, `4 workers` = run), rounds,
             before = list(sequential = seq_plan, `4 workers` = four)),
        "sequential", "<= 0.5")
  }
  seq_plan()
  parallel::stopCluster(cl)
  rm(d, cl)
}

# 6. Dense matrices -----------------------------------------------------------

if (!quick && has("fields")) {
  for (m in c(N(1000), N(4000))) {
    case <- sprintf("lspaircross %d x %d", m, m)
    cat(case, "\n")
    set.seed(6)
    x1 <- cbind(runif(m), runif(m))
    x2 <- cbind(runif(m), runif(m))
    s1 <- runif(m, 0.1, 0.5)
    s2 <- runif(m, 0.1, 0.5)
    ours <- function() lspaircross(x1, size = s1, to = x2, to_size = s2)
    peer <- function() rdist_lsd(x1, x2, s1 * 0.5, s2 * 0.5)
    a <- ours()
    b <- peer()
    ok <- isTRUE(all.equal(a$eud, b$eud, tolerance = 1e-9, check.attributes = FALSE)) &&
      isTRUE(all.equal(a$lsd, b$lsd, tolerance = 1e-9, check.attributes = FALSE))
    cat("  check: same matrices as the peer:", ok, "\n")
    rm(a, b)
    if (ok) add(case, m, race(list(fields_rdist = peer, lspaircross = ours), rounds), "fields_rdist", "<= 1.0")
  }
}

# 7. Fresh processes: first call and peak memory -------------------------------

# One fresh Rscript (default heap): VmHWM before and after the first call,
# the elapsed and gc time of the first call and of a second one.
fresh <- tempfile(fileext = ".R")
writeLines(c(
  "hwm <- function() as.numeric(sub('[^0-9]*([0-9]+).*', '\\\\1', grep('^VmHWM', readLines('/proc/self/status'), value = TRUE))) / 1024",
  "args <- as.numeric(commandArgs(TRUE)); n <- args[1]; r <- args[2]",
  "suppressPackageStartupMessages(library(vembrale))",
  "set.seed(1); side <- sqrt(n / 0.8)",
  "x <- runif(n, 0, side); y <- runif(n, 0, side); s <- runif(n, 0.1, 0.5)",
  "timed <- function() { g <- gc.time()[3]; t <- system.time(res <<- lspairnear(x, y, s, radius = r))[['elapsed']]; c(t, gc.time()[3] - g) }",
  "before <- hwm(); first <- timed(); after <- hwm()",
  "size <- as.numeric(object.size(res)) / 2^20; nr <- nrow(res)",
  "rm(res); invisible(gc()); second <- timed()",
  "cat(nr, size, before, after, first, second, '\\n')"),
  fresh)
n7 <- N(1e6)
cat(sprintf("fresh Rscript, n = %d, r = 3.5, %d processes\n", n7, rounds))
runs <- t(vapply(seq_len(rounds), function(k) {
  o <- system2(file.path(R.home("bin"), "Rscript"), c(fresh, n7, 3.5), stdout = TRUE)
  as.numeric(strsplit(trimws(tail(o, 1)), " +")[[1]])
}, numeric(8)))
colnames(runs) <- c("rows", "result", "before", "after", "first", "first_gc", "second", "second_gc")
med <- apply(runs, 2, median)
add("first call, fresh Rscript, r = 3.5", n7,
    c(`lspairnear first` = med[["first"]], `lspairnear second` = med[["second"]],
      `gc in first` = med[["first_gc"]], `gc in second` = med[["second_gc"]]),
    "lspairnear second", "")

increase <- runs[, "after"] - runs[, "before"]
limit <- 2 * runs[, "result"] + 300
memory <- data.frame(case = "peak memory, fresh Rscript, r = 3.5", n = as.integer(n7),
                     rows = as.integer(runs[, "rows"]), result_mib = round(runs[, "result"]),
                     before_mib = round(runs[, "before"]), after_mib = round(runs[, "after"]),
                     increase_mib = round(increase), above_result_mib = round(increase - runs[, "result"]),
                     limit_mib = round(limit), goal = "increase <= 2 x result + 300 MB",
                     met = increase <= limit)
cat("peak memory (MiB; VmHWM before and after the first call):\n")
print(memory[, -1], row.names = FALSE)
cat(sprintf("  median: result %.0f MiB, peak %.0f MiB above the result, increase %.0f <= %.0f: %s\n",
            med[["result"]], median(increase - runs[, "result"]), median(increase),
            median(limit), median(increase) <= median(limit)))

# Output ------------------------------------------------------------------

out <- do.call(rbind, rows)
cat("\nall timings:\n")
print(out, row.names = FALSE)
if (nzchar(out_path)) {
  dir.create(dirname(out_path), showWarnings = FALSE, recursive = TRUE)
  write.csv(out, out_path, row.names = FALSE)
  mem_path <- sub("(\\.csv)?$", "-memory.csv", out_path)
  write.csv(memory, mem_path, row.names = FALSE)
  cat("wrote", out_path, "and", mem_path, "\n")
}
