# The compiled routines themselves, called as R code would call them without
# the wrappers' checks.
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

test_that("longer second and third arguments are read only up to n", {
  x <- c(0, 3)
  for (routine in routines) {
    r <- call_entry(routine, x, c(0, 4, 99, NaN), c(2, 4, NA, -1, 7))
    expect_identical(r, call_entry(routine, x, c(0, 4), c(2, 4)))
    expect_identical(dim(r$eud), c(2L, 2L))
  }
})

test_that("a non-double argument is an error naming it, raised before any work", {
  ok <- c(1, 2, 3)
  bad <- list(integer = 1:3, logical = c(TRUE, FALSE, NA), character = c("a", "b", "c"),
              list = list(1, 2, 3), null = NULL, complex = c(1i, 2i, 3i))
  for (routine in routines) {
    for (what in names(bad)) {
      v <- bad[[what]]
      expect_error(call_entry(routine, v, ok, ok),
                   "argument 1 \\(`x`\\) must be a double vector", label = what)
      expect_error(call_entry(routine, ok, v, ok),
                   "argument 2 \\(`y`\\) must be a double vector", label = what)
      expect_error(call_entry(routine, ok, ok, v),
                   "argument 3 \\(`size`\\) must be a double vector", label = what)
    }
  }
})

test_that("a shorter second or third argument is an error, never a read past its end", {
  for (routine in routines) {
    expect_error(call_entry(routine, c(1, 2, 3), c(1, 2), c(1, 2, 3)),
                 "argument 2 \\(`y`\\) has length 2, but `x` has 3 points")
    expect_error(call_entry(routine, c(1, 2, 3), c(1, 2, 3), numeric(0)),
                 "argument 3 \\(`size`\\) has length 0, but `x` has 3 points")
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
