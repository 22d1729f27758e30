# Allocation failure: run in a child R under an address-space limit of about
# 10 GB (ulimit -v 10000000), well below the 14.4 GB of two 30,000 x 30,000
# matrices. The memory check must see the limit and refuse the call, naming
# it, before anything is allocated. With the check turned off, the call
# reaches R's allocator and must fail with R's own error. Either way the
# session must go on to give correct results.
library(vembrale)
limit <- grep("^Max address space", readLines("/proc/self/limits"), value = TRUE)
if (!grepl("^Max address space\\s+[0-9]", limit)) stop("run this under ulimit -v")

set.seed(4)
n <- 30000
x <- runif(n); y <- runif(n); s <- runif(n)
e <- tryCatch(lspairdist(x, y, s), error = identity)
cat("n = 30000 gave:", conditionMessage(e), "\n")
stopifnot(inherits(e, "vembrale_memory_error"),
          identical(conditionCall(e), quote(lspairdist(x, y, s))),
          grepl("address-space limit", conditionMessage(e), fixed = TRUE))

n <- 40000
x <- runif(n); y <- runif(n); s <- runif(n)
options(vembrale.memory_limit = Inf)
msg <- tryCatch({
  lspairdist(x, y, s)
  "no error"
}, error = function(e) conditionMessage(e))
cat("n = 40000 without the check gave:", msg, "\n")
if (!grepl("cannot allocate", msg)) stop("expected R's 'cannot allocate' error")
options(vembrale.memory_limit = NULL)
invisible(gc())
r <- lspairdist(c(0, 3), c(0, 4), c(2, 4))
stopifnot(identical(r, list(lsd = matrix(c(0, 15, 15, 0), 2),
                            eud = matrix(c(0, 5, 5, 0), 2))))
r <- lspairdistla(x[1:3000], y[1:3000], s[1:3000])
stopifnot(identical(dim(r$lsd), c(3000L, 3000L)), identical(r$lsd, t(r$lsd)))
cat("after the refusal and the failure, the next calls are correct\n")
