# The compiled routines themselves, called as R code would call them without
# the wrappers' checks. (Each kind of value in each position is in
# test-bad-input.R.)
routines <- c("lspairdist", "lspairdistla")

test_that("no points gives two 0 x 0 matrices whatever the other arguments are", {
  others <- list(NULL, "a", list(1), 1:3, c(1, 2), new.env())
  for (routine in routines) {
    for (other in others) {
      r <- call_entry(routine, numeric(0), other, other)
      expect_identical(r, list(lsd = matrix(0, 0, 0), eud = matrix(0, 0, 0)))
    }
  }
})

test_that("y and size shorter than x are refused", {
  cases <- list(
    y_shorter = list(c(1, 2, 3), c(1, 2), c(1, 2, 3), "argument 2 (`y`) has length 2, but `x` has 3 points"),
    size_shorter = list(c(1, 2, 3), c(1, 2, 3), c(1, 2), "argument 3 (`size`) has length 2, but `x` has 3 points"),
    size_empty = list(c(1, 2, 3), c(1, 2, 3), numeric(0), "argument 3 (`size`) has length 0, but `x` has 3 points"),
    y_shorter_size_longer = list(c(0, 3), c(0), c(2, 4, 1), "argument 2 (`y`) has length 1, but `x` has 2 points"),
    y_longer_size_shorter = list(c(0, 3), c(0, 4, 1), 2, "argument 3 (`size`) has length 1, but `x` has 2 points")
  )
  for (what in names(cases)) {
    k <- cases[[what]]
    for (routine in routines) {
      expect_error(call_entry(routine, k[[1]], k[[2]], k[[3]]),
                   paste0(routine, "(): ", k[[4]], "; give one value per point"), fixed = TRUE,
                   label = paste(what, "in", routine))
    }
  }
})

test_that("longer y and size are read for their first n values, and the sizes are left as they were", {
  set.seed(29)
  tail_of <- function(k) rep_len(c(NaN, NA, -3, Inf, -0, 1e308), k)
  cases <- list(
    y_longer = list(c(0, 3), c(0, 4, 99, NaN), c(2, 4)),
    size_longer = list(c(0, 3), c(0, 4), c(2, 4, NA)),
    both_longer_special = list(c(0.5, NA, -2, 7), c(1, 4, NaN, -1, NA, 2),
                               c(-2, NaN, 3, NA, -1, NaN, Inf)),
    one_point = list(2, c(3, NaN), c(-4, NA, -Inf)),
    # 300 points take the tiles of column pairs, 513 the staged tiles.
    tiles = list(runif(300), c(runif(300), tail_of(7)), c(rexp(299), -1, tail_of(301))),
    staged = list(runif(513), c(runif(513), tail_of(1)), c(NA, rexp(511), -2, tail_of(600)))
  )
  for (what in names(cases)) {
    k <- cases[[what]]
    n <- length(k[[1]])
    before <- lapply(k, bits)
    for (root in c(FALSE, TRUE)) {
      routine <- if (root) "lspairdistla" else "lspairdist"
      r <- call_entry(routine, k[[1]], k[[2]], k[[3]])
      expect_same_bits(r, reference_pairs(k[[1]], k[[2]][seq_len(n)], k[[3]][seq_len(n)], root))
      expect_identical(lapply(k, bits), before, label = paste(what, "in", routine, ": the caller's vectors"))
    }
  }
})

test_that("a refused call and a call without points copy nothing of the sizes", {
  skip_if_not_installed("bench")
  skip_if_not(capabilities("profmem"), "R built without memory profiling")
  long <- runif(1e6)  # 8 MB
  for (routine in routines) {
    refused <- bench::bench_memory(try(call_entry(routine, c(0, 3, 1), c(0, 4), long), silent = TRUE))
    empty <- bench::bench_memory(call_entry(routine, numeric(0), NULL, long))
    expect_lt(as.numeric(refused$mem_alloc), 1e5)
    expect_lt(as.numeric(empty$mem_alloc), 1e5)
  }
})

test_that("both routines give the same Euclidean matrix, and differ only in lsd", {
  set.seed(3)
  x <- rnorm(40)
  y <- rnorm(40)
  size <- rexp(40)
  a <- call_entry("lspairdist", x, y, size)
  b <- call_entry("lspairdistla", x, y, size)
  expect_identical(a$eud, b$eud)
  expect_same_bits(b, reference_pairs(x, y, size, root = TRUE))
})
