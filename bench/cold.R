# Cold calls: each timing is the first and only call in a fresh R process
# started with `Rscript -e`, as a user who times one call in a new session
# sees it. The package is loaded and the points made before the clock starts;
# the call itself meets memory the process has never touched. Sourced by
# bench/run.R; cold_table() returns the medians and the spread.

cold_calls <- list(
  lspairdist = "vembrale::lspairdist(x, y, s)",
  `fields::rdist` = "fields::rdist(xy)",
  `list(matrix(0, n, n), matrix(0, n, n))` = "list(matrix(0, n, n), matrix(0, n, n))"
)

cold_once <- function(call, n) {
  pkg <- if (startsWith(call, "fields::")) "fields" else "vembrale"
  expr <- sprintf(paste(
    "suppressMessages(loadNamespace('%s')); n <- %dL; set.seed(n);",
    "x <- runif(n, -100, 100); y <- runif(n, -100, 100); s <- rexp(n); xy <- cbind(x, y);",
    "t0 <- bench::hires_time(); r <- %s; t1 <- bench::hires_time();",
    "cat(format(as.numeric(t1 - t0), digits = 9))"), pkg, n, call)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(expr)),
                 stdout = TRUE, stderr = FALSE)
  as.numeric(utils::tail(out, 1))
}

# `processes` fresh processes per call and n, in a shuffled order so that a
# slow spell of the machine does not fall on one candidate.
cold_table <- function(ns = c(4000L, 10000L), processes = 7L) {
  calls <- cold_calls
  if (!requireNamespace("fields", quietly = TRUE)) calls$`fields::rdist` <- NULL
  jobs <- expand.grid(call = names(calls), n = ns, rep = seq_len(processes),
                      stringsAsFactors = FALSE)
  jobs <- jobs[sample(nrow(jobs)), ]
  jobs$secs <- NA_real_
  for (k in seq_len(nrow(jobs))) {
    jobs$secs[k] <- cold_once(calls[[jobs$call[k]]], jobs$n[k])
    message(sprintf("cold: %s, n = %d: %.3f s", jobs$call[k], jobs$n[k], jobs$secs[k]))
  }
  agg <- function(f) tapply(jobs$secs, list(jobs$call, jobs$n), f)
  list(median = agg(median), min = agg(min), max = agg(max), processes = processes,
       calls = names(calls))
}
