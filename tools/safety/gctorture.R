# Protection: every path under gctorture gives what it gives without, and
# many calls in a row leave the protect stack balanced and memory flat.
# R reports an unbalanced protect stack on stderr, which the caller scans.
library(vembrale)
source("tools/safety/cases.R")

plain <- run_all_cases()
gctorture(TRUE)
tortured <- run_all_cases()
gctorture(FALSE)
stopifnot(identical(names(plain), names(tortured)))
for (k in names(plain)) {
  if (!identical(plain[[k]], tortured[[k]])) stop("differs under gctorture: ", k)
}
cat(sprintf("gctorture: %d calls of every path, results identical with and without\n",
            length(plain)))

rss_kib <- function() {
  line <- grep("^VmRSS:", readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line))
}
batch <- function(calls) {
  for (k in seq_len(calls)) {
    n <- sample.int(40L, 1L) - 1L
    x <- runif(n); y <- runif(n); s <- runif(n)
    r <- if (k %% 2L) lspairdist(x, y, s) else lspairdistla(x, y, s)
    if (n > 0L && !identical(dim(r$eud), c(n, n))) stop("wrong shape at n = ", n)
  }
}
set.seed(2)
calls <- 50000L
batch(calls)
invisible(gc()); before <- rss_kib()
batch(calls)
invisible(gc()); after <- rss_kib()
cat(sprintf("%d calls of random n < 40: RSS %.1f MiB after the first half, %.1f MiB after the second (%+.1f MiB)\n",
            2L * calls, before / 1024, after / 1024, (after - before) / 1024))
if (after - before > 4 * 1024) stop("memory grew by more than 4 MiB over the second batch")
