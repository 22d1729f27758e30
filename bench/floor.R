# How close plain R can come to the compiled peers where lspairnear() is
# slowest, measured with oracles: the peer gives each query's candidates
# beforehand, free of charge, and only the work that every candidate then
# costs in vectorised R is timed (the distance, the selection or the test
# against the radius, the lsd, the result). No search can do less per
# candidate, so an oracle's time with m candidates a row is a floor for any
# search that meets m. Each timed case runs in this one R process, the
# candidates interleaved in a fresh random order each round, a collection
# before each call, medians:
#   1. the k nearest (k = 8) of the bei trees tiled to about 1e5 points,
#      against nabor::knn() plus the lsd formula; the oracle gets each
#      tree's m k nearest (m = 1, 2, 3) and keeps k of them;
#   2. pairs within r = 10 between 1e5 points and 4,037 (`to`), against
#      spatstat.geom::crosspairs() plus the formula; the oracle gets the
#      pairs within r sqrt(m) (m = 1, 1.5, 2), already in order, and keeps
#      those within r;
#   3. pairs within r = 5 of the bei trees tiled to about 2e5 points,
#      against spatstat.geom::closepairs() plus the formula; the oracle gets
#      the pairs within r sqrt(m) (m = 1, 2, 3), each once with i < j, in no
#      order (as cells meet them), keeps those within r and sorts them.
#
# Run from the repository root with the installed package, pinned:
#   R_LIBS=.lib taskset -c 8-11 Rscript bench/floor.R
# Writes bench/data/floor.csv (case, candidate, candidates_per_row,
# median_ms, ratio: time over the peer's). Environment:
#   BENCH_ROUNDS  rounds per case (default 11)
#   BENCH_OUT     the CSV (default bench/data/floor.csv)

suppressPackageStartupMessages(library(vembrale))
source("bench/race.R")
source("bench/sets.R")
options(width = 160)
rounds <- as.integer(Sys.getenv("BENCH_ROUNDS", "11"))
out_path <- Sys.getenv("BENCH_OUT", "bench/data/floor.csv")
for (p in c("nabor", "spatstat.geom", "spatstat.data")) {
  if (!requireNamespace(p, quietly = TRUE)) stop("bench/floor.R needs ", p)
}

rows <- list()
add <- function(case, times, per_row, base) {
  new <- data.frame(case = case, candidate = names(times), candidates_per_row = per_row,
                    median_ms = round(1000 * unname(times), 1),
                    ratio = round(unname(times / times[[base]]), 3))
  print(new, row.names = FALSE)
  rows[[length(rows) + 1L]] <<- new
}

frame <- function(i, j, lsd, eud) {
  structure(list(i = i, j = j, lsd = lsd, eud = eud), class = "data.frame",
            row.names = .set_row_names(length(j)))
}

# An oracle for pairs within r: candidate pairs (i, j) of queries q and grid
# points g (each list(x, y, h)), the formula on each, the rows within r,
# sorted by i and j where `sort`.
oracle_pairs <- function(cand, q, g, r, sort) function() {
  i <- cand$i
  j <- cand$j
  d <- sqrt((g$x[j] - q$x[i])^2 + (g$y[j] - q$y[i])^2)
  hit <- which(d <= r)
  i <- i[hit]
  j <- j[hit]
  d <- d[hit]
  if (sort) {
    o <- order(i, j, method = "radix")
    i <- i[o]
    j <- j[o]
    d <- d[o]
  }
  frame(i, j, (g$h[j] + q$h[i]) * d, d)
}

# 1. The k nearest of clustered trees ----------------------------------------
d <- bei_tiled(7, 4, seed = 3)
x <- d$x
y <- d$y
s <- d$s
h <- s * 0.5
n <- length(x)
k <- 8L
X <- cbind(x, y)
# Each tree's m k nearest others, as candidate pairs (q, j), by query.
candidates <- lapply(1:3, function(m) {
  nn <- nabor::knn(X, k = m * k + 1L)$nn.idx[, -1L, drop = FALSE]
  list(q = rep(seq_len(n), each = m * k), j = as.vector(t(nn)))
})
oracle_knn <- function(cand) function() {
  q <- cand$q
  j <- cand$j
  d <- sqrt((x[j] - x[q])^2 + (y[j] - y[q])^2)
  o <- order(q, d, j, method = "radix")
  per <- tabulate(q, n)
  o <- o[sequence(pmin(per, k), from = cumsum(per) - per + 1L)]
  i <- q[o]
  j <- j[o]
  d <- d[o]
  frame(i, j, (h[j] + h[i]) * d, d)
}
cands <- list(
  nabor = function() {
    r <- nabor::knn(X, k = k + 1L)
    nn <- r$nn.idx[, -1L, drop = FALSE]
    d <- r$nn.dists[, -1L, drop = FALSE]
    list(nn = nn, d = d, lsd = (h[nn] + h) * d)
  },
  lspairnear = function() lspairnear(x, y, s, k = k),
  `oracle, m = 1` = oracle_knn(candidates[[1]]),
  `oracle, m = 2` = oracle_knn(candidates[[2]]),
  `oracle, m = 3` = oracle_knn(candidates[[3]]))
times <- race(cands, rounds)
add(sprintf("bei tiled, %d trees, k = 8", n), times, c(NA, NA, 1, 2, 3), "nabor")
rm(candidates)

# 2. Pairs between two sets -----------------------------------------------------
side <- sqrt(1e5)
big <- uniform(1e5, seed = 1, side = side)
small <- uniform(4037, seed = 4, side = side)
P <- spatstat.geom::ppp(big$x, big$y, c(0, side), c(0, side))
Q <- spatstat.geom::ppp(small$x, small$y, c(0, side), c(0, side))
big$h <- big$s * 0.5
small$h <- small$s * 0.5
hb <- big$h
hs <- small$h
r <- 10
ms <- c(1, 1.5, 2)
# The pairs within r sqrt(m), in order of i, then j.
pairs <- lapply(ms, function(m) {
  cp <- spatstat.geom::crosspairs(P, Q, r * sqrt(m), what = "ijd")
  o <- order(cp$i, cp$j, method = "radix")
  list(i = cp$i[o], j = cp$j[o])
})
per_row <- vapply(pairs, function(p) length(p$i), 0) / length(pairs[[1]]$i)
cands <- list(
  crosspairs = function() {
    cp <- spatstat.geom::crosspairs(P, Q, r, what = "ijd")
    list(i = cp$i, j = cp$j, lsd = (hs[cp$j] + hb[cp$i]) * cp$d, eud = cp$d)
  },
  lspairnear = function() {
    lspairnear(cbind(big$x, big$y), size = big$s, radius = r,
               to = cbind(small$x, small$y), to_size = small$s)
  })
for (m in seq_along(ms)) {
  cands[[sprintf("oracle, m = %g", ms[m])]] <- oracle_pairs(pairs[[m]], big, small, r, sort = FALSE)
}
times <- race(cands, rounds)
add("1e5 to 4037 points, r = 10", times, c(NA, NA, round(per_row, 2)), "crosspairs")

# 3. Pairs within one set, clustered ---------------------------------------------
d <- bei_tiled(8, 7, seed = 3)
x <- d$x
y <- d$y
s <- d$s
h <- s * 0.5
trees <- list(x = x, y = y, h = h)
P <- spatstat.geom::ppp(x, y, d$xr, d$yr)
r <- 5
ms <- c(1, 2, 3)
# The pairs within r sqrt(m), i < j, in a random order.
pairs <- lapply(ms, function(m) {
  cp <- spatstat.geom::closepairs(P, r * sqrt(m), what = "ijd", twice = FALSE)
  set.seed(m)
  o <- sample(length(cp$i))
  list(i = pmin(cp$i, cp$j)[o], j = pmax(cp$i, cp$j)[o])
})
per_row <- vapply(pairs, function(p) length(p$i), 0) / length(pairs[[1]]$i)
cands <- list(
  closepairs = function() {
    cp <- spatstat.geom::closepairs(P, r, what = "ijd", twice = FALSE)
    list(i = cp$i, j = cp$j, lsd = (h[cp$j] + h[cp$i]) * cp$d, eud = cp$d)
  },
  lspairnear = function() lspairnear(x, y, s, radius = r))
for (m in seq_along(ms)) {
  cands[[sprintf("oracle, m = %g", ms[m])]] <- oracle_pairs(pairs[[m]], trees, trees, r, sort = TRUE)
}
times <- race(cands, rounds)
add(sprintf("bei tiled, %d trees, r = 5", length(x)), times, c(NA, NA, round(per_row, 2)),
    "closepairs")
rm(pairs)

out <- do.call(rbind, rows)
if (nzchar(out_path)) {
  write.csv(out, out_path, row.names = FALSE)
  cat("wrote", out_path, "\n")
}
