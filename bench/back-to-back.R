# lspairnear() and its peers called back to back, as a loop over plots or
# radii calls them: no collection between calls, so each call meets the
# heap and the garbage the calls before it left. Each round runs every
# candidate in a fresh random order: one call untimed, then `calls` calls
# timed together; medians over the rounds of the time and of the collector's
# time a call. The peers' namespaces are loaded, as in a session that uses
# them, and the lsd formula follows each peer in R, as in bench/near.R:
#   1. the bei trees tiled to about 2e5 points, r = 5 (closepairs);
#   2. 1e5 uniform points (1 per unit^2), r = 1 and r = 3 (closepairs);
#   3. 1e5 points to 4,037 and 4,037 to 1e5, r = 10 (crosspairs).
#
# Run from the repository root with the installed package, pinned:
#   R_LIBS=.lib taskset -c 8-11 Rscript bench/back-to-back.R
# Writes bench/data/back-to-back.csv (case, candidate, ms_per_call,
# gc_ms_per_call, ratio: time over the peer's). Environment:
#   BENCH_ROUNDS  rounds per case (default 5)
#   BENCH_CALLS   calls timed together (default 8)
#   BENCH_OUT     the CSV (default bench/data/back-to-back.csv)

suppressPackageStartupMessages(library(vembrale))
source("bench/sets.R")
options(width = 160)
rounds <- as.integer(Sys.getenv("BENCH_ROUNDS", "5"))
calls <- as.integer(Sys.getenv("BENCH_CALLS", "8"))
out_path <- Sys.getenv("BENCH_OUT", "bench/data/back-to-back.csv")
for (p in c("spatstat.geom", "spatstat.data")) {
  if (!requireNamespace(p, quietly = TRUE)) stop("bench/back-to-back.R needs ", p)
}

# Per call: median seconds and collector's seconds over the rounds.
back_to_back <- function(cands) {
  t <- g <- matrix(NA_real_, rounds, length(cands), dimnames = list(NULL, names(cands)))
  for (r in seq_len(rounds)) {
    for (c in sample(names(cands))) {
      f <- cands[[c]]
      f()
      g0 <- gc.time()[[3]]
      t[r, c] <- system.time(for (k in seq_len(calls)) f())[["elapsed"]] / calls
      g[r, c] <- (gc.time()[[3]] - g0) / calls
    }
  }
  list(t = apply(t, 2, median), g = apply(g, 2, median))
}

rows <- list()
add <- function(case, res, base) {
  new <- data.frame(case = case, candidate = names(res$t),
                    ms_per_call = round(1000 * unname(res$t), 1),
                    gc_ms_per_call = round(1000 * unname(res$g), 1),
                    ratio = round(unname(res$t / res$t[[base]]), 3))
  print(new, row.names = FALSE)
  rows[[length(rows) + 1L]] <<- new
}

within <- function(P, x, y, s, r) {
  h <- s * 0.5
  list(closepairs = function() {
         cp <- spatstat.geom::closepairs(P, r, what = "ijd", twice = FALSE)
         list(i = cp$i, j = cp$j, lsd = (h[cp$j] + h[cp$i]) * cp$d, eud = cp$d)
       },
       lspairnear = function() lspairnear(x, y, s, radius = r))
}

# 1. bei tiled
d <- bei_tiled(8, 7, seed = 3)
add(sprintf("bei tiled, %d trees, r = 5", length(d$x)),
    back_to_back(within(spatstat.geom::ppp(d$x, d$y, d$xr, d$yr), d$x, d$y, d$s, 5)),
    "closepairs")

# 2. uniform points
side <- sqrt(1e5)
big <- uniform(1e5, seed = 1, side = side)
P <- spatstat.geom::ppp(big$x, big$y, c(0, side), c(0, side))
for (r in c(1, 3)) {
  add(sprintf("1e5 points, r = %g", r), back_to_back(within(P, big$x, big$y, big$s, r)),
      "closepairs")
}

# 3. two sets
small <- uniform(4037, seed = 4, side = side)
Q <- spatstat.geom::ppp(small$x, small$y, c(0, side), c(0, side))
cross <- function(A, B, a, b) {
  ha <- a$s * 0.5
  hb <- b$s * 0.5
  list(crosspairs = function() {
         cp <- spatstat.geom::crosspairs(A, B, 10, what = "ijd")
         list(i = cp$i, j = cp$j, lsd = (hb[cp$j] + ha[cp$i]) * cp$d, eud = cp$d)
       },
       lspairnear = function() {
         lspairnear(cbind(a$x, a$y), size = a$s, radius = 10, to = cbind(b$x, b$y),
                    to_size = b$s)
       })
}
add("1e5 to 4037 points, r = 10", back_to_back(cross(P, Q, big, small)), "crosspairs")
add("4037 to 1e5 points, r = 10", back_to_back(cross(Q, P, small, big)), "crosspairs")

out <- do.call(rbind, rows)
if (nzchar(out_path)) {
  write.csv(out, out_path, row.names = FALSE)
  cat("wrote", out_path, "\n")
}
