# Cold calls: each timing is the first and only call in a fresh R process
# started with `Rscript -e`, as a user who times one call in a new session
# sees it: R's default heap, so the collection a first large allocation runs
# is in the timing. The package is loaded and the points made before the
# clock starts; the call itself meets memory the process has never touched.
# Sourced by bench/run.R; cold_table() returns one row per process.

cold_calls <- list(
  lspairdist = "vembrale::lspairdist(x, y, s)",
  floor = ".Call('fill_floor', n)",
  `fields::rdist` = "fields::rdist(xy)",
  `matrix(0) x 2` = "list(matrix(0, n, n), matrix(0, n, n))"
)

cold_once <- function(call, n, so) {
  pkg <- if (startsWith(call, "fields::")) "fields" else "vembrale"
  # Direct compactions of memory for huge pages, system-wide (Linux only).
  stalls <- paste("stalls <- function() { v <- tryCatch(readLines('/proc/vmstat'),",
                  "error = function(e) character()); v <- grep('^compact_stall ', v, value = TRUE);",
                  "if (length(v)) as.numeric(sub('.* ', '', v)) else NA };")
  expr <- sprintf(paste(
    "suppressMessages(loadNamespace('%s')); dyn.load('%s'); n <- %dL; set.seed(n);",
    "x <- runif(n, -100, 100); y <- runif(n, -100, 100); s <- rexp(n); xy <- cbind(x, y);",
    stalls, "c0 <- stalls();",
    "t0 <- bench::hires_time(); r <- %s; t1 <- bench::hires_time();",
    "cat(format(as.numeric(t1 - t0), digits = 9), stalls() - c0)"), pkg, so, n, call)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(expr)),
                 stdout = TRUE, stderr = FALSE)
  as.numeric(strsplit(utils::tail(out, 1), " ")[[1]][1:2])
}

# `processes` fresh processes per call and n, in a shuffled order so that a
# slow spell of the machine does not fall on one candidate. With `idle`
# seconds, each process starts after that long a pause: on a virtual
# machine whose host takes back memory the guest has freed, the first
# writes after a pause cost more (bench/README.md).
cold_table <- function(ns = c(4000L, 10000L), processes = 7L, so,
                       idle = as.numeric(Sys.getenv("BENCH_COLD_IDLE", "0"))) {
  calls <- cold_calls
  if (!requireNamespace("fields", quietly = TRUE)) calls$`fields::rdist` <- NULL
  jobs <- expand.grid(call = names(calls), n = ns, process = seq_len(processes),
                      stringsAsFactors = FALSE)
  jobs <- jobs[sample(nrow(jobs)), ]
  jobs$seconds <- NA_real_
  jobs$compact_stalls <- NA_real_
  jobs$idle_seconds <- idle
  for (k in seq_len(nrow(jobs))) {
    if (idle > 0) Sys.sleep(idle)
    got <- cold_once(calls[[jobs$call[k]]], jobs$n[k], so)
    jobs$seconds[k] <- got[1]
    jobs$compact_stalls[k] <- got[2]
    message(sprintf("cold: %s, n = %d: %.3f s, %g compaction stalls", jobs$call[k], jobs$n[k],
                    jobs$seconds[k], jobs$compact_stalls[k]))
  }
  jobs[order(jobs$call, jobs$n, jobs$process), ]
}
