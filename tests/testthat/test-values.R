test_that("the worked examples come out exactly", {
  r <- lspairdist(c(0, 3), c(0, 4), c(2, 4))
  expect_identical(r$eud, matrix(c(0, 5, 5, 0), 2))
  expect_identical(r$lsd, matrix(c(0, 15, 15, 0), 2))

  la <- lspairdistla(c(0, 3), c(0, 4), c(2, 4))
  expect_identical(la$eud, r$eud)
  expect_identical(la$lsd[1, 2], (1 + sqrt(2) * 0.5) * 5)
  expect_identical(la$lsd[2, 1], la$lsd[1, 2])
  expect_equal(la$lsd[1, 2], 8.535533905932738, tolerance = 0)

  r3 <- lspairdist(c(0, 3, 6), c(0, 4, 8), c(1, 2, 3))
  expect_identical(r3$eud, matrix(c(0, 5, 10, 5, 0, 5, 10, 5, 0), 3))
  expect_identical(r3$lsd, matrix(c(0, 7.5, 20, 7.5, 0, 12.5, 20, 12.5, 0), 3))
})

# Counts that reach every path of both layouts: both sides of the 128-cell
# tile edges; odd counts, which leave a single column or row outside the
# 2 x 2 and 4 x 2 steps; the counts whose columns alias in the caches
# (multiples of 128, next to multiples of 256, two from multiples of 512),
# which take the staged tiles with their streamed runs, aligned or not; and
# 1,501, past the count from which the staged tiles take every count where
# they run four lanes; and 2,049, whose matrices are always fresh memory,
# faulted in before the pass writes them.
path_counts <- c(1, 2, 3, 4, 5, 8, 31, 64, 127, 128, 129, 130, 200, 255, 256,
                 257, 300, 383, 384, 385, 510, 511, 512, 513, 514, 767, 1025,
                 1026, 1501, 2049)

test_that("random point sets match the plain formula bit for bit", {
  # Mixed magnitudes, so a fused multiply-add would change last bits.
  cases <- expand.grid(n = path_counts, root = c(FALSE, TRUE))
  set.seed(20261222)
  for (k in seq_len(nrow(cases))) {
    n <- cases$n[k]
    root <- cases$root[k]
    x <- rnorm(n) * 10^runif(n, -3, 6)
    y <- runif(n, -1, 1) * 10^runif(n, -3, 6)
    size <- rexp(n) * 10^runif(n, -2, 3)
    expect_same_bits(pair_function(root)(x, y, size),
                     reference_pairs(x, y, size, root))
  }
})

test_that("special values follow IEEE arithmetic, as the formula does", {
  tiny <- 5e-324
  x <- c(0, NaN, NA, Inf, Inf, -Inf, -0, tiny, 1e154, -1e154, 3, 3, 2)
  y <- c(0, 1, 2, 3, 4, 5, 0, -tiny, 0, 0, 4, 4, 1)
  size <- c(1, 2, 3, 4, 5, 6, -0, tiny, 1, 2, -4, NaN, NA)
  for (root in c(FALSE, TRUE)) {
    expect_same_bits(pair_function(root)(x, y, size),
                     reference_pairs(x, y, size, root))
    # Swapped roles of the two coordinates.
    expect_same_bits(pair_function(root)(y, x, size),
                     reference_pairs(y, x, size, root))
  }
})

test_that("special values land where they are documented", {
  n <- 6
  x <- c(0, 3, NaN, Inf, Inf, 1.4e154)
  y <- c(0, 4, 0, 0, 0, 0)
  size <- c(2, -4, NA, 1, 1, 1)
  r <- lspairdist(x, y, size)
  la <- lspairdistla(x, y, size)

  # Both diagonals are +0 for every point, whatever it holds.
  for (m in c(r, la)) {
    expect_identical(diag(m), rep(0, n))
    expect_true(all(1 / diag(m) == Inf))
  }
  # A NaN coordinate spoils its whole row and column, in both matrices.
  off <- setdiff(seq_len(n), 3)
  expect_true(all(is.nan(r$eud[3, off])) && all(is.nan(r$eud[off, 3])))
  expect_true(all(is.na(r$lsd[3, off])))
  # The same infinity twice: Inf - Inf is NaN.
  expect_true(is.nan(r$eud[4, 5]))
  # 1.4e154 from the origin: the square overflows, so the distance is +Inf.
  expect_identical(r$eud[1, 6], Inf)
  expect_identical(lspairdist(c(0, 1.3e154), c(0, 0), c(1, 1))$eud[1, 2], 1.3e154)
  # A negative size halves to a negative half-extent, unclamped ...
  expect_identical(r$lsd[1, 2], (-2 + 1) * 5)
  # ... and under the square root gives NaN, with eud untouched.
  expect_true(all(is.nan(la$lsd[2, -c(2, 3)])))
  expect_identical(la$eud, r$eud)
  # An NA size reaches only lsd.
  expect_true(all(is.na(r$lsd[3, off])))
  expect_false(anyNA(lspairdist(c(0, 1), c(0, 1), c(NA, 1))$eud))
})

test_that("coincident points are 0 apart and the result is exactly symmetric", {
  x <- c(1.5, 1.5, -2, 7)
  y <- c(2.25, 2.25, 0.1, 7)
  r <- lspairdist(x, y, c(1, 3, 2, 5))
  expect_identical(r$eud[1, 2], 0)
  expect_identical(r$lsd[1, 2], 0)
  expect_identical(r$eud, t(r$eud))
  expect_identical(r$lsd, t(r$lsd))
})

# R's NA and NaN, told apart as R does: NA is the NaN whose low word is 1954.
nan_kind <- function(m) {
  k <- ifelse(is.nan(m), "NaN", ifelse(is.na(m), "NA", "number"))
  dim(k) <- dim(m)
  k
}

test_that("each cell is NA or NaN exactly where the plain formula gives it", {
  # When both operands of an operation are NaN, the hardware passes on one
  # of them by position, so swapping the operands of a sum or product turns
  # an NA into a NaN or back. Every kind meets every other in both positions
  # of each operation: R's NA as R makes it, NA after arithmetic (a quieted
  # NA, which some processors treat apart), NaN, a number, and a negative
  # size, which gives NaN under the root.
  na_quiet <- NA_real_ + 0
  kinds_x <- list(1.5, NA_real_, na_quiet, NaN)
  kinds_y <- list(2.5, NA_real_, NaN)
  kinds_s <- list(1, NA_real_, na_quiet, NaN, -1)
  grid <- expand.grid(s = seq_along(kinds_s), y = seq_along(kinds_y),
                      x = seq_along(kinds_x))
  pick <- function(kinds, k, number) {
    v <- kinds[[k]]
    if (is.na(v)) v else number
  }
  m <- nrow(grid)
  gx <- vapply(seq_len(m), function(i) pick(kinds_x, grid$x[i], 1.5 + i), 0)
  gy <- vapply(seq_len(m), function(i) pick(kinds_y, grid$y[i], 2.5 - i), 0)
  gs <- vapply(seq_len(m), function(i) pick(kinds_s, grid$s[i], sign(kinds_s[[grid$s[i]]]) * i), 0)

  # The grid alone, and spread among random points at counts that reach
  # the vector steps and tile edges of both layouts.
  set.seed(20261224)
  for (n in c(m, 130, 300, 512, 1025)) {
    x <- runif(n, -100, 100)
    y <- runif(n, -100, 100)
    s <- runif(n, 0, 4)
    at <- if (n == m) seq_len(m) else sort(sample.int(n, m))
    at[m] <- n  # the last point: the odd row and column of the tile edges
    x[at] <- gx
    y[at] <- gy
    s[at] <- gs
    for (root in c(FALSE, TRUE)) {
      got <- pair_function(root)(x, y, s)
      want <- reference_pairs(x, y, s, root)
      for (k in c("lsd", "eud")) {
        expect_identical(nan_kind(got[[k]]), nan_kind(want[[k]]),
                         label = sprintf("%s at n = %d, root = %s", k, n, root))
      }
      expect_same_bits(got, want)
    }
  }
})
