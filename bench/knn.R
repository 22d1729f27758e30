# Benchmark of lspairnear(k = ) against the k-nearest peers. Each timed case
# runs in this one R process, the candidates interleaved in a fresh random
# order each round, a collection before each call, medians over the rounds;
# each peer's time includes the lsd formula in R on its neighbours:
#   1. 1e5 and 1e6 uniform points (density 1), k = 1, 4, 8, 16, against
#      spatstat.geom::nnwhich() + nndist(), FNN::get.knn(), RANN::nn2(),
#      dbscan::kNN() and nabor::knn(), whichever are installed;
#   2. the bei trees tiled to about 1e5 points, k = 8, and 20,000 points
#      at one place, k = 4;
#   3. 4000 plot centres against 1e6 trees (`to`), k = 8, against
#      FNN::get.knnx(), RANN::nn2() and nabor::knn();
#   4. in fresh Rscript processes: the peak memory of a call at 1e6, k = 8.
# Before each case, the neighbour sets are compared with each peer's, for
# every point whose k-th distance is not tied with its (k + 1)-th.
#
# Run from the repository root with the installed package, pinned:
#   R_LIBS=.lib taskset -c 8-11 Rscript bench/knn.R
# Writes bench/data/knn.csv (case, n, k, candidate, median_ms, ratio: time
# over the fastest peer's) and bench/data/knn-memory.csv. Environment:
#   BENCH_ROUNDS  rounds per case (default 5; 3 at 1e6 points)
#   BENCH_SCALE   divides every n (default 1), for trial runs
#   BENCH_OUT     the timings' CSV (default bench/data/knn.csv)

suppressPackageStartupMessages(library(vembrale))
source("bench/race.R")
options(width = 160)
rounds_env <- Sys.getenv("BENCH_ROUNDS", "")
scale <- as.numeric(Sys.getenv("BENCH_SCALE", "1"))
out_path <- Sys.getenv("BENCH_OUT", "bench/data/knn.csv")
N <- function(n) max(20L, as.integer(round(n / scale)))
rounds_for <- function(n) if (nzchar(rounds_env)) as.integer(rounds_env) else if (n > 5e5) 3L else 5L
installed <- function(p) requireNamespace(p, quietly = TRUE)

# Peers: each gives a matrix of neighbour indices (nn) and distances (d),
# one row per query, nearest first; the lsd follows in R.
lsd_of <- function(nn, d, hq, hd) (hd[nn] + hq) * d
peers_within <- function(X, k, h) {
  p <- list()
  if (installed("spatstat.geom")) p$spatstat <- function() {
    P <- spatstat.geom::ppp(X[, 1], X[, 2], range(X[, 1]), range(X[, 2]))
    nn <- as.matrix(spatstat.geom::nnwhich(P, k = seq_len(k)))
    d <- as.matrix(spatstat.geom::nndist(P, k = seq_len(k)))
    list(nn = nn, d = d, lsd = lsd_of(nn, d, h, h))
  }
  if (installed("FNN")) p$FNN <- function() {
    r <- FNN::get.knn(X, k)
    list(nn = r$nn.index, d = r$nn.dist, lsd = lsd_of(r$nn.index, r$nn.dist, h, h))
  }
  if (installed("RANN")) p$RANN <- function() {
    r <- RANN::nn2(X, X, k + 1)
    nn <- r$nn.idx[, -1, drop = FALSE]
    d <- r$nn.dists[, -1, drop = FALSE]
    list(nn = nn, d = d, lsd = lsd_of(nn, d, h, h))
  }
  if (installed("dbscan")) p$dbscan <- function() {
    r <- dbscan::kNN(X, k)
    list(nn = r$id, d = r$dist, lsd = lsd_of(r$id, r$dist, h, h))
  }
  if (installed("nabor")) p$nabor <- function() {
    r <- nabor::knn(X, k = k + 1)
    nn <- r$nn.idx[, -1, drop = FALSE]
    d <- r$nn.dists[, -1, drop = FALSE]
    list(nn = nn, d = d, lsd = lsd_of(nn, d, h, h))
  }
  p
}
peers_to <- function(Q, D, k, hq, hd) {
  p <- list()
  if (installed("FNN")) p$FNN <- function() {
    r <- FNN::get.knnx(D, Q, k)
    list(nn = r$nn.index, d = r$nn.dist, lsd = lsd_of(r$nn.index, r$nn.dist, hq, hd))
  }
  if (installed("RANN")) p$RANN <- function() {
    r <- RANN::nn2(D, Q, k)
    list(nn = r$nn.idx, d = r$nn.dists, lsd = lsd_of(r$nn.idx, r$nn.dists, hq, hd))
  }
  if (installed("nabor")) p$nabor <- function() {
    r <- nabor::knn(D, Q, k)
    list(nn = r$nn.idx, d = r$nn.dists, lsd = lsd_of(r$nn.idx, r$nn.dists, hq, hd))
  }
  p
}

# Whether our neighbour sets equal a peer's at every query whose k-th
# distance (ours) is below its (k + 1)-th, from a search for k + 1.
agree <- function(ours_k1, peer, k, m) {
  j <- matrix(ours_k1$j, ncol = m)
  e <- matrix(ours_k1$eud, ncol = m)
  clear <- which(e[k, ] < e[k + 1, ])
  a <- apply(j[seq_len(k), clear, drop = FALSE], 2, sort)
  b <- apply(t(peer$nn[clear, , drop = FALSE]), 2, sort)
  c(clear = length(clear), same = sum(colSums(matrix(a == b, nrow = k)) == k))
}

rows <- list()
run_case <- function(case, n, k, ours, ours_k1, peers, m) {
  cat(sprintf("%s, k = %d\n", case, k))
  o1 <- ours_k1()
  for (p in names(peers)) {
    a <- agree(o1, peers[[p]](), k, m)
    cat(sprintf("  %s: %d of %d untied points have the same neighbours\n", p, a[["same"]],
                a[["clear"]]))
  }
  rm(o1)
  t <- race(c(list(lspairnear = ours), peers), rounds_for(n))
  best <- min(t[names(peers)])
  new <- data.frame(case = case, n = as.integer(n), k = as.integer(k), candidate = names(t),
                    median_ms = round(1000 * unname(t), 1), ratio = round(unname(t / best), 3))
  print(new, row.names = FALSE)
  rows[[length(rows) + 1L]] <<- new
}

# 1. Uniform points -----------------------------------------------------------
for (n in c(N(1e5), N(1e6))) {
  set.seed(1)
  side <- sqrt(n)
  x <- runif(n, 0, side); y <- runif(n, 0, side); s <- runif(n, 0.1, 0.5)
  X <- cbind(x, y)
  for (k in c(1L, 4L, 8L, 16L)) {
    # Every point has k + 1 others here; only the uniform case needs this.
    run_case("uniform", n, k, function() lspairnear(x, y, s, k = k),
             function() lspairnear(x, y, s, k = k + 1), peers_within(X, k, s * 0.5), n)
  }
}

# 2. bei tiled -----------------------------------------------------------------
if (installed("spatstat.data")) {
  b <- spatstat.data::bei
  shift <- expand.grid(a = 0:6, b = 0:3)
  x <- as.vector(outer(b$x, shift$a * 1000, "+"))
  y <- as.vector(outer(b$y, shift$b * 500, "+"))
  if (scale > 1) { keep <- seq_len(N(length(x))); x <- x[keep]; y <- y[keep] }
  set.seed(3)
  s <- runif(length(x), 0.1, 0.5)
  X <- cbind(x, y)
  run_case("bei tiled (clustered)", length(x), 8L, function() lspairnear(x, y, s, k = 8),
           function() lspairnear(x, y, s, k = 9), peers_within(X, 8L, s * 0.5), length(x))
}

# Points at one place: every distance 0, so no point's k-th is untied.
n <- N(20000)
x <- rep(3, n); y <- rep(4, n); s <- runif(n, 0.1, 0.5)
run_case("points at one place", n, 4L, function() lspairnear(x, y, s, k = 4),
         function() lspairnear(x, y, s, k = 5), peers_within(cbind(x, y), 4L, s * 0.5), n)

# 3. Plot centres against trees ---------------------------------------------------
n <- N(1e6)
set.seed(4)
side <- sqrt(n)
trees <- cbind(runif(n, 0, side), runif(n, 0, side))
st <- runif(n, 0.1, 0.5)
plots <- cbind(runif(N(4000), 0, side), runif(N(4000), 0, side))
run_case("4000 plot centres to 1e6 trees", n, 8L,
         function() lspairnear(plots, size = 0, k = 8, to = trees, to_size = st),
         function() lspairnear(plots, size = 0, k = 9, to = trees, to_size = st),
         peers_to(plots, trees, 8L, 0, st * 0.5), nrow(plots))
rm(trees, plots, st, x, y, s, X)

# 4. Peak memory in fresh processes ------------------------------------------------
fresh <- tempfile(fileext = ".R")
writeLines(c(
  "hwm <- function() as.numeric(sub('[^0-9]*([0-9]+).*', '\\\\1', grep('^VmHWM', readLines('/proc/self/status'), value = TRUE))) / 1024",
  "n <- as.numeric(commandArgs(TRUE)[1])",
  "suppressPackageStartupMessages(library(vembrale))",
  "set.seed(1); x <- runif(n, 0, sqrt(n)); y <- runif(n, 0, sqrt(n)); s <- runif(n, 0.1, 0.5)",
  "before <- hwm(); t <- system.time(res <- lspairnear(x, y, s, k = 8))[['elapsed']]; after <- hwm()",
  "cat(nrow(res), as.numeric(object.size(res)) / 2^20, before, after, t, '\\n')"), fresh)
nm <- N(1e6)
runs <- t(vapply(seq_len(3), function(r) {
  o <- system2(file.path(R.home("bin"), "Rscript"), c(fresh, nm), stdout = TRUE)
  as.numeric(strsplit(trimws(tail(o, 1)), " +")[[1]])
}, numeric(5)))
colnames(runs) <- c("rows", "result", "before", "after", "seconds")
memory <- data.frame(case = "peak memory, fresh Rscript, k = 8", n = as.integer(nm),
                     rows = as.integer(runs[, "rows"]), result_mib = round(runs[, "result"]),
                     increase_mib = round(runs[, "after"] - runs[, "before"]),
                     limit_mib = round(2 * runs[, "result"] + 300),
                     first_call_s = round(runs[, "seconds"], 2))
memory$met <- memory$increase_mib <= memory$limit_mib
print(memory, row.names = FALSE)

out <- do.call(rbind, rows)
cat("\nall timings:\n")
print(out, row.names = FALSE)
if (nzchar(out_path)) {
  write.csv(out, out_path, row.names = FALSE)
  write.csv(memory, sub("(\\.csv)?$", "-memory.csv", out_path), row.names = FALSE)
  cat("wrote", out_path, "\n")
}
