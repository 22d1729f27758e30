# Memory errors: run under `R -d valgrind`. Exercises both routines on every
# path, including input large enough to live outside R's small-vector pages.
library(vembrale)
source("tools/safety/cases.R")
res <- run_all_cases()
set.seed(3)
# 1000 points take the tiles of column pairs, 1024 and 1025 the staged tiles
# with streamed runs, aligned and not, and 1103 (odd, from the count where
# the staged tiles take every count on a processor with AVX) their
# four-lane pass with its single last column, where the processor has AVX.
ns <- c(1000, 1024, 1025, 1103)
for (n in ns) {
  x <- rnorm(n); y <- rnorm(n); s <- rexp(n)
  r <- lspairdist(x, y, s)
  la <- lspairdistla(x, y, s)
  stopifnot(identical(r$eud, la$eud), identical(r$eud, t(r$eud)),
            all(diag(r$lsd) == 0), sum(is.na(r$lsd)) == 0)
}
cat(sprintf("valgrind script: %d boundary cases and two calls each at n = %s done\n",
            length(res), paste(ns, collapse = ", ")))
