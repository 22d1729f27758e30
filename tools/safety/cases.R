# Calls of both routines that cover every path through the boundary: no
# points, one point, longer y and size, NaN and friends, and each error.
# Used by the gctorture and valgrind jobs. Each case returns its result, or
# the error message it raised.
safety_cases <- function() {
  set.seed(1)
  big <- 300  # 300 x 300 doubles: allocated outside R's small-vector pages
  xb <- runif(big); yb <- runif(big); sb <- runif(big)
  staged <- 513  # next to a multiple of 256: the staged tiles, unaligned runs
  xs <- runif(staged); ys <- runif(staged); ss <- runif(staged)
  list(
    empty = list(numeric(0), numeric(0), numeric(0)),
    empty_other_kinds = list(numeric(0), "a", NULL),
    one = list(2, 3, 4),
    two = list(c(0, 3), c(0, 4), c(2, 4)),
    longer_y_and_size = list(c(0, 3), c(0, 4, NaN, 9), c(2, 4, NA, -1)),
    special = list(c(NaN, NA, Inf, -Inf, -0, 5e-324, 1e154),
                   c(0, 1, 2, 3, 4, 5, -1e154),
                   c(-1, NA, NaN, Inf, 0, -0, 5e-324)),
    big = list(xb, yb, sb),
    staged = list(xs, ys, ss),
    x_not_double = list(1:3, c(1, 2, 3), c(1, 2, 3)),
    y_not_double = list(c(1, 2, 3), letters[1:3], c(1, 2, 3)),
    size_not_double = list(c(1, 2, 3), c(1, 2, 3), list(1, 2, 3)),
    y_shorter = list(c(1, 2, 3), c(1, 2), c(1, 2, 3)),
    size_shorter = list(c(1, 2, 3), c(1, 2, 3), numeric(0))
  )
}

run_case <- function(routine, args) {
  tryCatch(.Call(routine, args[[1]], args[[2]], args[[3]], PACKAGE = "vembrale"),
           error = function(e) conditionMessage(e))
}

run_all_cases <- function() {
  out <- list()
  for (routine in c("lspairdist", "lspairdistla")) {
    for (name in names(cases <- safety_cases())) {
      out[[paste(routine, name)]] <- run_case(routine, cases[[name]])
    }
  }
  # And through the R functions, with their conversions and errors.
  out$r_integer <- lspairdist(1:4, 4:1, c(1L, NA, 3L, 4L))
  out$r_error <- tryCatch(lspairdistla(1:3, 1:2, 1:3), error = conditionMessage)
  out
}
