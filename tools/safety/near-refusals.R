# Pair sets that cannot fit are refused fast, from the counts alone: before
# any distance, within a few seconds and without the memory of the rows.
# Runs under whatever limits the caller sets (run.sh: an 8 GB address-space
# limit, and the machine's own memory).
library(vembrale)
hwm <- function() {
  line <- grep("^VmHWM", readLines("/proc/self/status"), value = TRUE)
  as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", line)) / 1024
}
refused <- function(label, call, limit = NULL, seconds = 2, peak_mib = 1024) {
  old <- options(vembrale.memory_limit = limit)
  on.exit(options(old))
  before <- hwm()
  t <- system.time(e <- tryCatch(eval(call), error = identity))[["elapsed"]]
  grew <- hwm() - before
  cat(sprintf("%s: %.2f s, peak +%.0f MiB: %s\n", label, t, grew, conditionMessage(e)))
  stopifnot(inherits(e, "vembrale_memory_error"), identical(conditionCall(e), call),
            t <= seconds, grew <= peak_mib)
}
set.seed(9)
x <- runif(2e5)
y <- runif(2e5)
# About 1e10 pairs within 0.5 in the unit square.
refused("2e5 points, r = 0.5", quote(lspairnear(x, y, 1, radius = 0.5)))
refused("2e5 points, r = 0.5, 8 GB limit", quote(lspairnear(x, y, 1, radius = 0.5)), 8e9)
u <- runif(1e5, 0, 100)
v <- runif(1e5, 0, 100)
refused("to, r = 5, 1e8 limit", quote(lspairnear(u, v, 1, radius = 5, to = cbind(v, u), to_size = 1)),
        1e8)
refused("to, r = Inf", quote(lspairnear(u, v, 1, radius = Inf, to = cbind(v, u), to_size = 1)))
cat("all refused in time\n")
