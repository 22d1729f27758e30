# Every pair of 3e5 points, 4.5e10 rows (over 2 TB), asked for under an 8 GB
# address-space limit: lspairnear() must refuse with its memory error naming
# the call, before any work, and the session must go on to correct results.
library(vembrale)
set.seed(8)
n <- 3e5
x <- runif(n); y <- runif(n)
call <- quote(lspairnear(x, y, 1, radius = 2))
e <- tryCatch(eval(call), error = identity)
cat("every pair of 3e5 points gave:", conditionMessage(e), "\n")
stopifnot(inherits(e, "vembrale_memory_error"), identical(conditionCall(e), call))
e <- tryCatch(lspaircross(x, y, 1, to = cbind(x, y), to_size = 1), error = identity)
stopifnot(inherits(e, "vembrale_memory_error"))
near <- lspairnear(x[1:2000], y[1:2000], 1, radius = 0.05)
d <- lspairdist(x[1:2000], y[1:2000], rep(1, 2000))
stopifnot(identical(near$eud, d$eud[cbind(near$i, near$j)]),
          nrow(near) == sum(d$eud[upper.tri(d$eud)] <= 0.05))
cat("after the refusals, the next calls are correct\n")
