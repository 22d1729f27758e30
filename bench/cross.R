# lspaircross() in a plain session (R's default heap, reporting as the
# machine has it), by how it cuts the sets, against fields::rdist() plus
# the lsd formula in R:
#
#   R_LIBS=.lib taskset -c CORES Rscript bench/cross.R
#
# At each n x n (1,000 and 4,000): the package as it is; blocks of at most
# 200 (forced by a memory limit that leaves no room for the union), 500 and
# 1,000 points a side (its cross_block set for the call); the whole union,
# called as the package would without its size rule; and the peer. Every candidate's matrices are checked identical to
# the package's (the peer's equal within 1e-9) first. The rounds interleave
# every candidate at both n in a fresh random order, a gc() before each
# call. Writes bench/data/cross.csv (n, candidate, round, seconds) and
# prints medians, 90th percentiles and the ratios of medians to the peer's.
# BENCH_CROSS_ROUNDS (default 9) and BENCH_CROSS_N narrow it for a trial.
suppressPackageStartupMessages(library(vembrale))
invisible(compiler::enableJIT(0))
rounds <- as.integer(Sys.getenv("BENCH_CROSS_ROUNDS", "9"))
ns <- as.integer(strsplit(Sys.getenv("BENCH_CROSS_N", "1000,4000"), ",")[[1]])
rdist_lsd <- function(x1, x2, h1, h2) {
  d <- fields::rdist(x1, x2)
  list(lsd = outer(h1, h2, "+") * d, eud = d)
}
# A memory limit with room for unions of u points and not for the whole one.
limit_for <- function(n, u = 400) 16 * n * n + 96 * n + 32 * u^2 + 1
ns_vembrale <- asNamespace("vembrale")
with_block <- function(b, f) {
  old <- get("cross_block", ns_vembrale)
  unlockBinding("cross_block", ns_vembrale)
  assign("cross_block", b, ns_vembrale)
  on.exit({
    assign("cross_block", old, ns_vembrale)
    lockBinding("cross_block", ns_vembrale)
  })
  f()
}
cases <- list()
for (n in ns) {
  set.seed(6)
  p <- list(x1 = cbind(runif(n), runif(n)), x2 = cbind(runif(n), runif(n)),
            s1 = runif(n, 0.1, 0.5), s2 = runif(n, 0.1, 0.5))
  ours <- function(limit, p) function() {
    op <- options(vembrale.memory_limit = limit)
    on.exit(options(op))
    lspaircross(p$x1, size = p$s1, to = p$x2, to_size = p$s2)
  }
  cand <- list(lspaircross = ours(NULL, p), `blocks of 200` = ours(limit_for(n), p))
  for (b in c(500L, 1000L)) {
    cand[[sprintf("blocks of %d", b)]] <- local({
      b <- b
      f <- ours(limit_for(n, 2 * b), p)
      function() with_block(b, f)
    })
  }
  # Called whole, as the package would without its size rule.
  cand$`whole union` <- local({
    p <- p
    n <- n
    function() {
      r <- .Call(vembrale:::.lspairdist, c(p$x1[, 1], p$x2[, 1]), c(p$x1[, 2], p$x2[, 2]),
                 c(p$s1, p$s2))
      k <- seq_len(n)
      list(lsd = r$lsd[k, n + k, drop = FALSE], eud = r$eud[k, n + k, drop = FALSE])
    }
  })
  cand$`rdist + formula` <- local({p <- p; function() rdist_lsd(p$x1, p$x2, p$s1 * 0.5, p$s2 * 0.5)})
  ref <- cand$lspaircross()
  for (k in setdiff(names(cand), c("lspaircross", "rdist + formula"))) {
    stopifnot(identical(cand[[k]](), ref, num.eq = FALSE))
  }
  peer <- cand$`rdist + formula`()
  stopifnot(isTRUE(all.equal(ref, peer, tolerance = 1e-9, check.attributes = FALSE)))
  rm(ref, peer)
  names(cand) <- paste(names(cand), n, sep = " | ")
  cases <- c(cases, cand)
}
rows <- list()
for (r in seq_len(rounds)) {
  for (k in sample(names(cases))) {
    invisible(gc())
    s <- system.time(cases[[k]]())[["elapsed"]]
    rows[[length(rows) + 1L]] <- data.frame(n = as.integer(sub(".* \\| ", "", k)),
                                            candidate = sub(" \\| .*", "", k), round = r, seconds = s)
  }
  message(sprintf("round %d of %d done", r, rounds))
}
d <- do.call(rbind, rows)
utils::write.csv(d, file.path("bench", "data", "cross.csv"), row.names = FALSE)
s <- aggregate(seconds ~ n + candidate, d, function(v) c(median = median(v), p90 = unname(quantile(v, 0.9))))
s <- data.frame(n = s$n, candidate = s$candidate, median = s$seconds[, 1], p90 = s$seconds[, 2])
peer <- s[s$candidate == "rdist + formula", ]
s$ratio <- s$median / peer$median[match(s$n, peer$n)]
print(s[order(s$n, s$median), ], digits = 3, row.names = FALSE)
message("wrote bench/data/cross.csv")
