# lspairnear() against the dense result: the rows must be exactly the cells
# with eud <= radius (i < j), with the dense result's bits, in order of i
# then j. One table of small point sets, each aimed at a way chunking can go
# wrong: pairs split across tiles or chunks, the radius met exactly, values
# the formula makes infinite or NaN, and spans no grid could cover.

dense_rows <- function(x, y, size, radius, root = FALSE, twice = FALSE) {
  d <- pair_function(root)(x, y, size)
  keep <- d$eud <= radius & !is.na(d$eud)
  keep <- keep & if (twice) row(keep) != col(keep) else upper.tri(keep)
  at <- which(keep, arr.ind = TRUE)
  at <- at[order(at[, 1], at[, 2]), , drop = FALSE]
  data.frame(i = as.integer(at[, 1]), j = as.integer(at[, 2]), lsd = d$lsd[at], eud = d$eud[at])
}

# The cells of the cross matrices m within radius r, as rows in order of i,
# then j.
cross_rows <- function(m, r) {
  at <- which(m$eud <= r, arr.ind = TRUE)
  at <- at[order(at[, 1], at[, 2]), , drop = FALSE]
  data.frame(i = as.integer(at[, 1]), j = as.integer(at[, 2]), lsd = m$lsd[at], eud = m$eud[at])
}

set.seed(17)
grid <- expand.grid(x = 0:14, y = 0:14)
clusters <- c(runif(30, 0, 1e-3), runif(30, 1e9, 1e9 + 1e-3))
near_cases <- list(
  uniform = list(x = runif(400, 0, 20), y = runif(400, 0, 20), s = runif(400), r = 1.5),
  # Whole-number spacing: many distances equal the radius, on every edge.
  grid_at_radius = list(x = grid$x, y = grid$y, s = runif(nrow(grid)), r = 1),
  grid_diagonal = list(x = grid$x, y = grid$y, s = 2, r = sqrt(2)),
  three_four_five = list(x = c(0, 3, 6, 0), y = c(0, 4, 8, 5), s = c(1, 2, 3, 4), r = 5),
  coincident = list(x = c(rep(2, 6), 3), y = c(rep(1, 6), 1), s = 1:7, r = 0),
  coincident_and_near = list(x = c(rep(2, 6), 3), y = c(rep(1, 6), 1), s = 1:7, r = 1),
  # Squares below the smallest double: 0 apart by the formula, at radius 0.
  underflow_radius_0 = list(x = c(0, 1e-200, 3e-200, 1), y = c(0, 0, 1e-170, 1), s = 1, r = 0),
  radius_0_distinct = list(x = runif(50), y = runif(50), s = 1, r = 0),
  non_finite = list(x = c(0, NaN, NA, Inf, -Inf, 0.5, 1, Inf), y = c(0, 0, 0, 0, 1, 0.5, Inf, 0),
                    s = runif(8), r = 2),
  infinite_radius = list(x = c(0, NaN, Inf, -Inf, 0.5, 1e300, Inf), y = c(0, 0, 0, 1, 0.5, 0, 3),
                         s = runif(7), r = Inf),
  # The square overflows: the distance is Inf, though the points are close
  # in relative terms.
  overflow = list(x = c(1e300, -1e300, 1e300, 0), y = c(0, 0, 1, 0), s = 1, r = 1e10),
  span_1e9 = list(x = clusters, y = rev(clusters), s = runif(60), r = 1e-3),
  # Each far point alone in its strip, until strips are joined.
  far_apart_strips = list(x = c(runif(300), 1e300 + runif(300) * 1e290), y = runif(600),
                          s = runif(600), r = 0.05),
  sizes_na_negative = list(x = runif(60), y = runif(60), s = c(NA, NaN, -1, runif(57)), r = 0.3),
  # More points in one place than one routine call takes.
  one_crowded_tile = list(x = c(rep(5, 1100), 6), y = c(rep(5, 1100), 5), s = 1, r = 0),
  crowded_and_spread = list(x = c(runif(1300, 0, 0.5), runif(200, 0, 30)),
                            y = c(runif(1300, 0, 0.5), runif(200, 0, 30)), s = 1, r = 0.4)
)

test_that("lspairnear() rows are the dense cells within the radius, bit for bit", {
  for (name in names(near_cases)) {
    cs <- near_cases[[name]]
    for (root in c(FALSE, TRUE)) {
      f <- if (root) lspairnearla else lspairnear
      got <- suppressWarnings(f(cs$x, cs$y, cs$s, radius = cs$r))
      want <- suppressWarnings(dense_rows(cs$x, cs$y, cs$s, cs$r, root))
      expect_rows(got, want, paste(name, if (root) "la"))
    }
  }
})

test_that("rows do not depend on the batches: bands shared between batches, twice, to", {
  # The least work a batch may take: each batch is then as narrow as allowed,
  # so that pairs across batches, and the rows each batch keeps of them, are
  # the common case.
  withr::local_options(vembrale.batch_cells = 1)
  a <- near_cases$uniform
  b <- near_cases$crowded_and_spread
  wide <- list(x = runif(2000, 0, 60), y = runif(2000, 0, 6), s = runif(2000), r = 0.7)
  for (cs in list(a, b, wide, near_cases$grid_at_radius, near_cases$far_apart_strips)) {
    for (twice in c(FALSE, TRUE)) {
      expect_rows(lspairnear(cs$x, cs$y, cs$s, radius = cs$r, twice = twice),
                  dense_rows(cs$x, cs$y, cs$s, cs$r, twice = twice),
                  paste(length(cs$x), "points, radius", cs$r, "twice", twice))
    }
  }
  to <- cbind(runif(300, 0, 60), runif(300, 0, 6))
  got <- lspairnearla(cbind(wide$x, wide$y), size = wide$s, radius = 0.7, to = to, to_size = 2)
  m <- lspaircrossla(cbind(wide$x, wide$y), size = wide$s, to = to, to_size = 2)
  expect_rows(got, cross_rows(m, 0.7), "wide, with to")
})

test_that("twice = TRUE gives each pair in both orders, ordered by i then j", {
  for (name in c("uniform", "coincident_and_near", "non_finite")) {
    cs <- near_cases[[name]]
    expect_rows(lspairnear(cs$x, cs$y, cs$s, radius = cs$r, twice = TRUE),
                dense_rows(cs$x, cs$y, cs$s, cs$r, twice = TRUE), paste(name, "twice"))
  }
})

test_that("lspairnear() with `to` gives the cross matrices' cells within the radius", {
  a <- near_cases$uniform
  b <- list(x = c(runif(150, 0, 20), NaN, 5, 1e300), y = c(runif(150, 0, 20), 1, Inf, 0))
  cases <- list(
    two_sets = list(x = cbind(a$x, a$y), s = a$s, to = cbind(b$x, b$y), ts = 0.5, r = 1.5),
    radius_inf = list(x = cbind(a$x[1:20], a$y[1:20]), s = 1, to = cbind(b$x, b$y), ts = 2, r = Inf),
    one_each = list(x = cbind(0, 0), s = 1, to = cbind(3, 4), ts = 2, r = 5)
  )
  for (name in names(cases)) {
    cs <- cases[[name]]
    for (root in c(FALSE, TRUE)) {
      got <- (if (root) lspairnearla else lspairnear)(cs$x, size = cs$s, radius = cs$r,
                                                       to = cs$to, to_size = cs$ts)
      m <- (if (root) lspaircrossla else lspaircross)(cs$x, size = cs$s, to = cs$to, to_size = cs$ts)
      expect_rows(got, cross_rows(m, cs$r), paste(name, if (root) "la"))
    }
  }
})

test_that("lspairnear() takes every shape of points, and gives no rows when none pair", {
  P <- list(x = c(0, 3, 10), y = c(0, 4, 10))
  want <- data.frame(i = 1L, j = 2L, lsd = 15, eud = 5)
  for (x in list(P, cbind(P$x, P$y), as.data.frame(P))) {
    expect_equal(lspairnear(x, size = c(2, 4, 1), radius = 5), want)
  }
  skip_if_not_installed("spatstat.geom")
  pp <- spatstat.geom::ppp(P$x, P$y, c(0, 10), c(0, 10), marks = c(2, 4, 1))
  expect_equal(lspairnear(pp, radius = 5), want)
  expect_equal(lspairnear(pp, radius = 5, to = pp), data.frame(
    i = c(1L, 1L, 2L, 2L, 3L), j = c(1L, 2L, 1L, 2L, 3L), lsd = c(0, 15, 15, 0, 0),
    eud = c(0, 5, 5, 0, 0)))
  none <- lspairnear(c(0, 10), c(0, 0), 1, radius = 1)
  expect_identical(lapply(none, class), list(i = "integer", j = "integer",
                                             lsd = "numeric", eud = "numeric"))
  expect_identical(nrow(lspairnear(numeric(0), numeric(0), 1, radius = 1)), 0L)
  expect_identical(nrow(lspairnear(1, 1, 1, radius = 1)), 0L)
})

test_that("the points' names never follow the values into the rows", {
  # Row names of a matrix or data frame, names on coordinates or sizes, and
  # the column name that a one-row matrix's column takes.
  m <- matrix(c(0, 1, 3, 0, 0, 0), 3, dimnames = list(c("a", "b", "c"), c("x", "y")))
  plain <- list(x = c(0, 1, 3), y = c(0, 0, 0))
  to1 <- cbind(x = 0.5, y = 0)
  calls <- list(
    rownames = list(quote(lspairnear(m, size = 1, radius = 2)),
                    quote(lspairnear(plain, size = 1, radius = 2))),
    data_frame = list(quote(lspairnear(as.data.frame(m), size = 1, radius = 2)),
                      quote(lspairnear(plain, size = 1, radius = 2))),
    named_coordinates = list(quote(lspairnear(c(a = 0, b = 1, c = 3), c(a = 0, b = 0, c = 0), 1,
                                              radius = 2)),
                             quote(lspairnear(plain$x, plain$y, 1, radius = 2))),
    named_sizes = list(quote(lspairnearla(plain$x, plain$y, c(a = 1, b = 2, c = 3), radius = 2)),
                       quote(lspairnearla(plain$x, plain$y, c(1, 2, 3), radius = 2))),
    named_size = list(quote(lspairnear(plain$x, plain$y, c(a = 2), radius = 2)),
                      quote(lspairnear(plain$x, plain$y, 2, radius = 2))),
    one_row_to = list(quote(lspairnear(m, size = 1, radius = 2, to = to1, to_size = 1)),
                      quote(lspairnear(plain, size = 1, radius = 2, to = unname(to1),
                                       to_size = 1))),
    k_rownames = list(quote(lspairnear(m, size = 1, k = 1)), quote(lspairnear(plain, size = 1, k = 1))),
    k_one_row_to = list(quote(lspairnear(m, size = 1, k = 1, to = to1, to_size = 1)),
                        quote(lspairnear(plain, size = 1, k = 1, to = unname(to1), to_size = 1)))
  )
  for (what in names(calls)) {
    got <- eval(calls[[what]][[1]])
    expect_gt(nrow(got), 0)
    for (col in names(got)) expect_null(attributes(got[[col]]), label = paste(what, col))
    expect_identical(got, eval(calls[[what]][[2]]), label = what)
  }
})

test_that("bad radius, twice, to and to_size give errors naming the call and argument", {
  P <- cbind(c(0, 1, 2), c(0, 0, 0))
  cases <- list(
    radius_missing = list(quote(lspairnear(P, size = 1)), "`radius` is missing"),
    radius_negative = list(quote(lspairnear(P, size = 1, radius = -1)), "non-negative"),
    radius_na = list(quote(lspairnear(P, size = 1, radius = NA_real_)), "non-negative"),
    radius_text = list(quote(lspairnear(P, size = 1, radius = "1")), "character"),
    radius_logical = list(quote(lspairnear(P, size = 1, radius = TRUE)), "logical"),
    radius_two = list(quote(lspairnearla(P, size = 1, radius = c(1, 2))), "length 2"),
    twice_na = list(quote(lspairnear(P, size = 1, radius = 1, twice = NA)), "`twice`"),
    twice_with_to = list(quote(lspairnear(P, size = 1, radius = 1, to = P, to_size = 1,
                                          twice = TRUE)), "`twice`"),
    to_vector = list(quote(lspairnear(P, size = 1, radius = 1, to = 1:3, to_size = 1)),
                     "`to` is of type integer"),
    to_three_columns = list(quote(lspairnear(P, size = 1, radius = 1, to = cbind(1, 2, 3),
                                             to_size = 1)), "3 columns"),
    to_text = list(quote(lspairnear(P, size = 1, radius = 1, to = list(x = "a", y = "b"),
                                    to_size = 1)), "`to\\$x`"),
    to_size_length = list(quote(lspairnear(P, size = 1, radius = 1, to = P, to_size = 1:2)),
                          "`to_size` must have length 1 or 3"),
    to_size_missing = list(quote(lspairnear(P, size = 1, radius = 1, to = P)),
                           "`to_size` is missing"),
    to_size_alone = list(quote(lspairnear(P, size = 1, radius = 1, to_size = 2)),
                         "without `to`")
  )
  for (name in names(cases)) {
    expect_call_error(cases[[name]][[1]], cases[[name]][[2]], label = name)
  }
})

test_that("a pair set too large for the memory limit is refused before the work", {
  withr::local_options(vembrale.memory_limit = 1e6)
  expect_call_error(quote(lspairnear(rep(0, 1000), rep(0, 1000), 1, radius = 1)),
                    "At least 499500 pairs", "vembrale_memory_error")
  # The rows found are checked too, where no bound settles it beforehand:
  # 400000 rows need 19.2 MB, one routine call 16.8 MB.
  withr::local_options(vembrale.memory_limit = 1.8e7)
  expect_call_error(quote(lspairnear(cbind(0, 0), size = 1, radius = 1,
                                     to = cbind(rep(0, 4e5), 0), to_size = 1)),
                    "400000 pairs found so far", "vembrale_memory_error")
})

# The grid behind lspairnear(): cells of a side near radius / k (k = 1 to 3,
# by the density), looked up by a table, by key after wide gaps are shrunk,
# or by key alone. Each case below aims at one of those, or at a value whose
# bits depend on the order of the operands: NA + NaN is NA, NaN + NA is NaN.
expect_nan_kind <- function(actual, expected, label) {
  expect_identical(is.nan(actual$lsd), is.nan(expected$lsd), label = paste(label, "NaN, not NA"))
}

test_that("the grid gives the dense cells at every density, span and lookup", {
  set.seed(23)
  spread <- runif(3000, 0, 1e6)
  payload <- c(NA, NaN, NA, NaN, runif(36))
  cases <- list(
    # Hundreds of neighbours each: two and three cells per radius.
    dense_k2 = list(x = runif(1500, 0, 10), y = runif(1500, 0, 10), s = runif(1500), r = 2),
    dense_k3 = list(x = runif(1500, 0, 10), y = runif(1500, 0, 10), s = runif(1500), r = 4),
    # Far more cells than points: the gaps are shrunk, then keys are used.
    wide_gaps = list(x = c(runif(200), 1e7 + runif(200)), y = c(runif(200), 5e6 + runif(200)),
                     s = runif(400), r = 0.1),
    # Each point has a twin 0.5 away, and the cells are too many for a table.
    by_key = list(x = c(spread, spread + 0.3), y = c(rev(spread), rev(spread) + 0.4),
                  s = runif(6000), r = 1),
    huge_radius = list(x = c(0, 1, 5), y = c(0, 0, 2), s = 1, r = 1e308),
    huge_coordinates = list(x = c(1e300, 1e300 + 1e285, -1e300, 0), y = c(0, 1e285, 0, 0),
                            s = 2, r = 1e300),
    # NA and NaN sizes together, so that the sum's payload shows the order.
    payload = list(x = runif(40, 0, 2), y = runif(40, 0, 2), s = payload, r = 1),
    # Few neighbours each: rows found from either end of a pair, then sorted.
    payload_sparse = list(x = runif(400, 0, 20), y = runif(400, 0, 20),
                          s = sample(c(NA, NaN, 1, 2), 400, TRUE), r = 1),
    one_point_pairs = list(x = c(0, 0.5), y = c(0, 0), s = c(NA, NaN), r = 1)
  )
  for (name in names(cases)) {
    cs <- cases[[name]]
    for (root in c(FALSE, TRUE)) for (twice in c(FALSE, TRUE)) {
      f <- if (root) lspairnearla else lspairnear
      label <- paste(name, if (root) "la", if (twice) "twice")
      got <- suppressWarnings(f(cs$x, cs$y, cs$s, radius = cs$r, twice = twice))
      want <- suppressWarnings(dense_rows(cs$x, cs$y, cs$s, cs$r, root, twice))
      expect_rows(got, want, label)
      expect_nan_kind(got, want, label)
    }
  }
})

test_that("with `to`, pairs exactly at the radius are kept in every direction", {
  # A lattice of spacing 1: pairs lie exactly at r = 5 along (3, 4) and (5, 0),
  # and at sqrt(50) and sqrt(98) along the diagonals, where the cells that
  # can hold a pair are fewest. Few queries against many take fine cells.
  lattice <- as.matrix(expand.grid(0:60, 0:60))
  set.seed(31)
  few <- lattice[sample(nrow(lattice), 40), ]
  for (r in c(5, sqrt(50), sqrt(98), 1)) for (way in c("few to many", "many to few")) {
    a <- if (way == "few to many") few else lattice
    b <- if (way == "few to many") lattice else few
    sa <- seq_len(nrow(a)) / 7
    sb <- seq_len(nrow(b)) / 11
    got <- lspairnear(a, size = sa, radius = r, to = b, to_size = sb)
    want <- cross_rows(lspaircross(a, size = sa, to = b, to_size = sb), r)
    expect_rows(got, want, paste(way, r))
  }
})

test_that("with `to`, rows are the cross cells whichever set is the larger", {
  set.seed(29)
  big <- cbind(runif(3000, 0, 40), runif(3000, 0, 40))
  small <- cbind(c(runif(60, 0, 40), 20, NaN), c(runif(60, 0, 40), 20, 1))
  sb <- c(NA, NaN, runif(2998))
  ss <- c(NaN, NA, runif(60))
  for (way in c("small to big", "big to small")) {
    a <- if (way == "small to big") small else big
    b <- if (way == "small to big") big else small
    sa <- if (way == "small to big") ss else sb
    sbb <- if (way == "small to big") sb else ss
    m <- lspaircross(a, size = sa, to = b, to_size = sbb)
    # Rows put in order of j by two counting sorts, or by one wide key.
    for (r in c(0, 3, Inf)) for (range in c(1e5, 0)) {
      got <- withr::with_options(list(vembrale.count_range = range),
                                 lspairnear(a, size = sa, radius = r, to = b, to_size = sbb))
      want <- cross_rows(m, r)
      label <- paste(way, r, "counting up to", range)
      expect_rows(got, want, label)
      expect_nan_kind(got, want, label)
    }
  }
})
