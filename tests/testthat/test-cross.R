# lspaircross(): cell (k, l) is the routine's cell for point k of x and point
# l of `to` in one call on both, x first, which the plain formula gives as
# dx = to_x[l] - x[k] and w = (h_to[l] + h_x[k]) * d.

test_that("lspaircross() matrices are the plain formula, bit for bit, across blocks", {
  set.seed(21)
  cases <- list(
    small = list(n = 3, m = 5),
    one_by_one = list(n = 1, m = 1),
    # Both counts past one block of rows and columns, neither a multiple.
    several_blocks = list(n = 450, m = 530),
    # One past a block: rows in blocks of 100 and 101, columns in three.
    one_past_a_block = list(n = 201, m = 401),
    column_only = list(n = 1, m = 450)
  )
  for (name in names(cases)) {
    n <- cases[[name]]$n
    m <- cases[[name]]$m
    x <- runif(n, -5, 5); y <- runif(n, -5, 5); s <- runif(n)
    tx <- runif(m, -5, 5); ty <- runif(m, -5, 5); ts <- runif(m)
    for (root in c(FALSE, TRUE)) {
      f <- if (root) lspaircrossla else lspaircross
      expect_same_bits(f(x, y, s, to = cbind(tx, ty), to_size = ts),
                       reference_cells(x, y, s, tx, ty, ts, root))
    }
  }
})

test_that("lspaircross() keeps the formula's special values", {
  x <- c(0, NaN, Inf, 1e300, 0, NA)
  y <- c(0, 0, 0, 0, -0, 1)
  s <- c(1, 2, NA, -1, 3, 1)
  to <- list(x = c(Inf, 0, -1e300, 3), y = c(0, 5e-324, 0, 4))
  ts <- c(-2, NaN, 1, 2)
  for (root in c(FALSE, TRUE)) {
    f <- if (root) lspaircrossla else lspaircross
    expect_same_bits(f(x, y, s, to = to, to_size = ts),
                     reference_cells(x, y, s, to$x, to$y, ts, root))
  }
})

test_that("lspaircross() takes every shape, recycles sizes and names both sides", {
  a <- data.frame(x = c(0, 6), y = c(0, 8), row.names = c("a1", "a2"))
  b <- cbind(c(3, 0, 1), c(4, 0, 1))
  rownames(b) <- c("b1", "b2", "b3")
  r <- lspaircross(a, size = 2, to = b, to_size = c(4, 2, 0))
  expect_identical(dimnames(r$eud), list(c("a1", "a2"), c("b1", "b2", "b3")))
  expect_identical(dimnames(r$lsd), dimnames(r$eud))
  expect_identical(r$eud[, "b1"], c(a1 = 5, a2 = 5))
  expect_identical(r$lsd["a1", ], c(b1 = 15, b2 = 0, b3 = sqrt(2) * 1))
  unnamed <- lspaircross(c(0, 6), c(0, 8), 2, to = list(x = 3, y = 4), to_size = 4)
  expect_null(dimnames(unnamed$eud))
  expect_identical(unnamed$eud, matrix(c(5, 5), 2, 1))
  empty <- lspaircross(numeric(0), numeric(0), 1, to = b, to_size = 1)
  expect_identical(lapply(empty, dim), list(lsd = c(0L, 3L), eud = c(0L, 3L)))
  skip_if_not_installed("spatstat.geom")
  pp <- spatstat.geom::ppp(c(3, 0), c(4, 0), c(0, 5), c(0, 5), marks = c(4, 2))
  expect_identical(lspaircross(cbind(0, 0), size = 2, to = pp)$lsd, matrix(c(15, 0), 1, 2))
})

test_that("bad `to` and `to_size` give errors naming the call and argument", {
  P <- cbind(c(0, 1), c(0, 0))
  cases <- list(
    to_missing = list(quote(lspaircross(P, size = 1)), "`to` is missing"),
    to_vector = list(quote(lspaircross(P, size = 1, to = c(1, 2), to_size = 1)),
                     "`to` is of type double"),
    to_no_xy = list(quote(lspaircrossla(P, size = 1, to = list(a = 1, b = 2), to_size = 1)),
                    "`to` is a list without components `x` and `y`"),
    to_uneven = list(quote(lspaircross(P, size = 1, to = list(x = 1:3, y = 1:2), to_size = 1)),
                     "3 first and 2 second"),
    to_size_length = list(quote(lspaircross(P, size = 1, to = P, to_size = c(1, 2, 3))),
                          "`to_size` must have length 1 or 2"),
    to_size_text = list(quote(lspaircross(P, size = 1, to = P, to_size = "a")), "`to_size`"),
    to_size_no_marks = list(quote(lspaircross(P, size = 1, to = P)), "`to_size` is missing")
  )
  for (name in names(cases)) {
    expect_call_error(cases[[name]][[1]], cases[[name]][[2]], label = name)
  }
})

test_that("lspaircross() checks memory for both matrices before allocating", {
  withr::local_options(vembrale.memory_limit = 1e6)
  expect_call_error(quote(lspaircross(runif(300), runif(300), 1, to = cbind(runif(300), 1),
                                      to_size = 1)),
                    "300 x 300 points need", "vembrale_memory_error")
})

test_that("lspaircross() cut into blocks where the union does not fit gives the same bits", {
  set.seed(22)
  n <- 450
  m <- 530
  x <- runif(n, -5, 5); y <- runif(n, -5, 5); s <- runif(n)
  tx <- runif(m, -5, 5); ty <- runif(m, -5, 5); ts <- runif(m)
  # Room for the results and blocks of 200 points a side, not for the
  # union's two 980 x 980 matrices (15 MB), which would be called whole.
  withr::local_options(vembrale.memory_limit = 1e7)
  expect_true(all(vembrale:::cross_sides(quote(f()), n, m) < c(n, m)))
  for (root in c(FALSE, TRUE)) {
    f <- if (root) lspaircrossla else lspaircross
    expect_same_bits(f(x, y, s, to = cbind(tx, ty), to_size = ts),
                     reference_cells(x, y, s, tx, ty, ts, root))
  }
})
