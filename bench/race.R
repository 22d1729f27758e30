# Interleaved rounds, shared by bench/near.R, bench/knn.R and bench/floor.R:
# the median seconds of each candidate (a named list of functions) over
# `rounds` rounds, the candidates in a fresh random order each round and a
# collection before each call; `before[[c]]()`, if given, runs untimed
# ahead of candidate c.
race <- function(cands, rounds, before = list()) {
  t <- matrix(NA_real_, rounds, length(cands), dimnames = list(NULL, names(cands)))
  for (r in seq_len(rounds)) {
    for (c in sample(names(cands))) {
      if (!is.null(before[[c]])) before[[c]]()
      invisible(gc())
      t[r, c] <- system.time(cands[[c]]())[["elapsed"]]
    }
  }
  apply(t, 2, median)
}
