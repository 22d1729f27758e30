# Allocation failure: run in a child R under a virtual-memory limit well below
# the two 40,000 x 40,000 matrices (25.6 GB). With the memory check turned
# off, the call reaches R's allocator and must fail with R's own error, and
# the session must go on to give a correct result.
library(vembrale)
n <- 40000
set.seed(4)
x <- runif(n); y <- runif(n); s <- runif(n)
options(vembrale.memory_limit = Inf)
msg <- tryCatch({
  lspairdist(x, y, s)
  "no error"
}, error = function(e) conditionMessage(e))
cat("n = 40000 gave:", msg, "\n")
if (!grepl("cannot allocate", msg)) stop("expected R's 'cannot allocate' error")
invisible(gc())
r <- lspairdist(c(0, 3), c(0, 4), c(2, 4))
stopifnot(identical(r, list(lsd = matrix(c(0, 15, 15, 0), 2),
                            eud = matrix(c(0, 5, 5, 0), 2))))
r <- lspairdistla(x[1:500], y[1:500], s[1:500])
stopifnot(identical(dim(r$lsd), c(500L, 500L)), identical(r$lsd, t(r$lsd)))
cat("after the failure, the next calls are correct\n")
