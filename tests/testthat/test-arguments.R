test_that("integer and logical input is converted to double", {
  expected <- lspairdist(c(0, 3), c(0, 4), c(2, 4))
  expect_identical(lspairdist(c(0L, 3L), c(0L, 4L), c(2L, 4L)), expected)
  expect_identical(lspairdist(c(FALSE, TRUE), c(0, 1), c(TRUE, TRUE)),
                   lspairdist(c(0, 1), c(0, 1), c(1, 1)))
  expect_true(is.na(lspairdist(c(NA, 1L), c(0L, 0L), c(1L, 1L))$eud[1, 2]))
})

test_that("non-numeric coordinates or sizes stop with an error naming the argument and the call", {
  bad <- list(
    character = c("a", "b"),
    complex = c(1i, 2i),
    factor = factor(c("a", "b")),
    raw = as.raw(1:2)
  )
  ok <- c(1, 2)
  for (what in names(bad)) {
    v <- bad[[what]]
    for (fun in c("lspairdist", "lspairdistla")) {
      for (arg in c("x", "y", "size")) {
        args <- list(x = ok, y = ok, size = ok)
        args[arg] <- list(v)
        e <- tryCatch(do.call(fun, args), error = identity)
        expect_match(conditionMessage(e), paste0("^`", arg, "` must be a numeric vector"),
                     label = paste(what, "as", arg))
        expect_identical(conditionCall(e)[[1]], as.name(fun))
      }
    }
  }
  expect_error(lspairdist(factor(1:2), ok, ok), "not a factor")
  expect_error(lspairdist(ok, list(1, 2), ok), "`y` must be a numeric vector .* not a list")
  expect_error(lspairdist(ok, ok, list(1, 2)), "`size` must be a numeric vector .* not a list")
  # Even with no points, the arguments must be numeric.
  expect_error(lspairdist(numeric(0), character(0), numeric(0)), "`y`")
})

test_that("lengths that differ stop with an error giving the lengths", {
  expect_error(lspairdist(1:3, 1:2, 1:3),
               "`x` and `y` must have the same length, but `x` has 3 and `y` 2", fixed = TRUE)
  expect_error(lspairdistla(1:3, 1:3, 1:5),
               "`size` must have length 1 or 3 (one per point), not 5", fixed = TRUE)
  expect_error(lspairdist(numeric(0), 1, numeric(0)), "`y` 1")
})

test_that("the result is a list of two bare n x n matrices", {
  for (n in c(0, 1, 4)) {
    r <- lspairdist(seq_len(n), seq_len(n), seq_len(n))
    expect_identical(attributes(r), list(names = c("lsd", "eud")))
    for (m in r) {
      expect_identical(attributes(m), list(dim = as.integer(c(n, n))))
      expect_type(m, "double")
    }
  }
  expect_identical(lspairdist(1, 2, 3), list(lsd = matrix(0), eud = matrix(0)))
})

test_that("the caller's vectors are left bit for bit as they were", {
  x <- c(1, NA, 3, NaN, -0)
  y <- c(2, 0, -1, 5, 4)
  size <- c(-1, NA, NaN, 4, -0)
  before <- lapply(list(x, y, size), bits)
  lspairdist(x, y, size)
  lspairdistla(x, y, size)
  expect_identical(lapply(list(x, y, size), bits), before)
})

test_that("double coordinates reach the compiled code without a copy", {
  skip_if_not(capabilities("profmem"), "R built without memory profiling")
  x <- runif(20)
  y <- runif(20)
  size <- runif(20)
  tracemem(x)
  tracemem(y)
  copies <- capture.output(r <- lspairdist(x, y, size))
  untracemem(x)
  untracemem(y)
  expect_identical(copies, character(0))
  # The sizes are copied exactly once, into the working copy that the
  # compiled code turns into half-extents.
  tracemem(size)
  copies <- capture.output(r <- lspairdistla(x, y, size))
  untracemem(size)
  expect_length(grep("^tracemem\\[", copies), 1)
})
