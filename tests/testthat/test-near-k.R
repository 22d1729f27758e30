# lspairnear(k = ) against the dense result: for each point i, the cells of
# its row with the k smallest eud (not NaN, within the radius if given, j
# other than i), ties going to the smaller j, in order of i, eud, j, with the
# dense result's bits. One table of small point sets, each aimed at a way the
# ring search can go wrong.

dense_nearest <- function(m, k, r = Inf, one_set = TRUE) {
  rows <- lapply(seq_len(nrow(m$eud)), function(i) {
    e <- m$eud[i, ]
    ok <- which(!is.na(e) & e <= r & (!one_set | seq_along(e) != i))
    ok <- ok[order(e[ok], ok)][seq_len(min(k, length(ok)))]
    data.frame(i = rep.int(i, length(ok)), j = ok, lsd = m$lsd[i, ok], eud = e[ok])
  })
  do.call(rbind, c(rows, list(data.frame(i = integer(), j = integer(), lsd = numeric(),
                                         eud = numeric()))))
}

set.seed(31)
lattice <- expand.grid(x = 0:11, y = 0:11)
clumps <- c(runif(200, 0, 1), runif(40, 0, 60))
k_cases <- list(
  uniform = list(x = runif(500, 0, 20), y = runif(500, 0, 20), s = runif(500), k = c(1, 4, 9)),
  # Whole-number spacing: four neighbours tie at distance 1, four more at
  # sqrt(2), so the k-th distance is tied for most k.
  lattice_ties = list(x = lattice$x, y = lattice$y, s = runif(nrow(lattice)), k = c(1, 3, 4, 6)),
  coincident = list(x = c(rep(2, 7), 3, 5), y = c(rep(1, 7), 1, 1), s = 1:9, k = c(1, 3, 8)),
  # A dense clump and sparse points far apart: rings grow far for some.
  clumped = list(x = clumps, y = rev(clumps), s = runif(240), k = c(1, 5, 20)),
  k_at_least_n = list(x = runif(30), y = runif(30), s = runif(30), k = c(29, 30, 1000)),
  non_finite = list(x = c(0, NaN, NA, Inf, -Inf, 0.5, 1, Inf, 2, 3, Inf),
                    y = c(0, 0, 0, 0, 1, 0.5, Inf, 0, 2, NaN, 0), s = runif(11), k = c(1, 3, 6, 20)),
  # Squares overflow: distances of Inf among finite points.
  overflow = list(x = c(1e300, -1e300, 1e300, 0, 5), y = c(0, 0, 1, 0, 0), s = 1, k = c(1, 2, 4)),
  overflow_and_infinite = list(x = c(1e300, Inf, -1e300, 0, -Inf), y = c(0, 0, 0, 0, 5), s = 1,
                               k = c(1, 2, 3)),
  sizes_na_nan = list(x = runif(120, 0, 6), y = runif(120, 0, 6),
                      s = sample(c(NA, NaN, 1, -1, 2), 120, TRUE), k = c(2, 7)),
  on_a_line = list(x = runif(300), y = rep(4, 300), s = runif(300), k = c(1, 6)),
  # Points at one place beyond k + 1 are let go from the grid where many
  # crowd a cell: a place of 40 (NA and NaN sizes among them; k + 2, k + 1
  # and k of them for k = 38, 39, 40), places of exactly 5 and of 4.
  places = list(x = c(rep(3, 40), runif(30, 0, 6), rep(1, 5), rep(5, 4), runif(30, 0, 6)),
                y = c(rep(3, 40), runif(30, 0, 6), rep(2, 5), rep(5, 4), runif(30, 0, 6)),
                s = c(rep(c(NA, NaN, 1, NaN, NA, 2, NaN, 3), 5), runif(69)),
                k = c(1, 4, 5, 11, 38, 39, 40)),
  # Distance 0 by underflow: points 1e-200 apart, of smaller index than the
  # place, tie with its members; 0 and -0 are one place.
  underflow_ties = list(x = c(0, -1e-200, rep(1e-200, 40), rep(c(0, -0), 20), 2, 3),
                        y = c(0, 1e-200, rep(0, 40), rep(7, 40), 2, 3), s = runif(84),
                        k = c(2, 4, 9, 38)),
  span_1e9 = list(x = c(runif(50, 0, 1e-3), runif(50, 1e9, 1e9 + 1e-3)), y = runif(100), s = 1,
                  k = c(1, 10, 60)),
  # A span so small that every square underflows: cells narrower than the
  # bound's margin certify no distance, and every eud is 0.
  tiny_span = list(x = (0:59) * 1e-300, y = rep(c(0, 1e-300), 30), s = runif(60), k = c(1, 3)),
  # One point far out stretches the box: the cells are cut finer several
  # times before a cell of the others holds few.
  far_outlier = list(x = c(runif(300), 1e6), y = c(runif(300), 1e6), s = runif(301),
                     k = c(1, 4))
)

test_that("lspairnear(k = ) rows are each point's k nearest dense cells, bit for bit", {
  for (name in names(k_cases)) {
    cs <- k_cases[[name]]
    for (root in c(FALSE, TRUE)) {
      m <- suppressWarnings(pair_function(root)(cs$x, cs$y, cs$s))
      f <- if (root) lspairnearla else lspairnear
      for (k in cs$k) for (r in list(NULL, 0.7)) {
        label <- paste(name, if (root) "la", "k =", k, if (!is.null(r)) "radius 0.7")
        got <- suppressWarnings(if (is.null(r)) f(cs$x, cs$y, cs$s, k = k)
                                else f(cs$x, cs$y, cs$s, radius = r, k = k))
        expect_rows(got, dense_nearest(m, k, if (is.null(r)) Inf else r), label)
      }
    }
  }
})

test_that("with `to`, rows are the k nearest points of `to` for each point of x", {
  set.seed(37)
  a <- cbind(c(runif(300, 0, 30), NaN, Inf, 1e300), c(runif(300, 0, 30), 1, 2, 0))
  b <- cbind(c(runif(900, 0, 30), 15, Inf, NA), c(runif(900, 0, 30), 15, 0, 3))
  sa <- c(NA, NaN, runif(301))
  sb <- c(NaN, NA, runif(901))
  cases <- list(
    small_to_big = list(x = a, s = sa, to = b, ts = sb, k = c(1, 8)),
    big_to_small = list(x = b, s = sb, to = a[1:40, ], ts = sa[1:40], k = c(3, 8)),
    # Fewer points in `to` than k: every pair.
    to_smaller_than_k = list(x = a, s = sa, to = b[c(1:3, 902), , drop = FALSE],
                             ts = sb[c(1:3, 902)], k = 5),
    lattice = list(x = cbind(lattice$x + 0.5, lattice$y), s = 1, to = as.matrix(lattice), ts = 2,
                   k = c(2, 4)),
    # A place of 40 in `to`, queries at it (six at one place) and around it.
    place_in_to = list(x = cbind(c(rep(5, 6), runif(40, 0, 10)), c(rep(5, 6), runif(40, 0, 10))),
                       s = runif(46), to = cbind(c(runif(20, 0, 10), rep(5, 40), 5 + 1e-9),
                                                 c(runif(20, 0, 10), rep(5, 40), 5)),
                       ts = c(runif(20), NaN, NA, runif(39)), k = c(3, 8, 16, 45))
  )
  for (name in names(cases)) {
    cs <- cases[[name]]
    for (root in c(FALSE, TRUE)) {
      m <- (if (root) lspaircrossla else lspaircross)(cs$x, size = cs$s, to = cs$to,
                                                      to_size = cs$ts)
      f <- if (root) lspairnearla else lspairnear
      for (k in cs$k) for (r in c(Inf, 2)) {
        got <- f(cs$x, size = cs$s, k = k, radius = r, to = cs$to, to_size = cs$ts)
        expect_rows(got, dense_nearest(m, k, r, one_set = FALSE),
                       paste(name, if (root) "la", "k =", k, "radius", r))
      }
    }
  }
})

test_that("the k nearest do not depend on the chunks, the batches, the blocks or the lsd's pieces", {
  withr::local_options(vembrale.batch_cells = 1)
  for (name in c("clumped", "places", "lattice_ties")) {
    cs <- k_cases[[name]]
    m <- lspairdist(cs$x, cs$y, cs$s)
    for (rows in c(1e9, 40, 7)) {
      withr::local_options(vembrale.stage_rows = rows, vembrale.lsd_rows = rows)
      expect_rows(lspairnear(cs$x, cs$y, cs$s, k = 6), dense_nearest(m, 6),
                  paste(name, "small chunks, blocks of", rows))
    }
  }
})

test_that("bad k, and k with twice, give errors naming the call and saying how to mend it", {
  P <- cbind(c(0, 1, 2), c(0, 0, 0))
  cases <- list(
    k_zero = list(quote(lspairnear(P, size = 1, k = 0)), "`k` must be one positive whole"),
    k_fraction = list(quote(lspairnear(P, size = 1, k = 1.5)), "whole number"),
    k_two = list(quote(lspairnearla(P, size = 1, k = 1:2)), "length 2"),
    k_na = list(quote(lspairnear(P, size = 1, k = NA_integer_)), "`k`"),
    k_inf = list(quote(lspairnear(P, size = 1, k = Inf)), "`k`"),
    k_text = list(quote(lspairnear(P, size = 1, k = "3")), "character"),
    k_twice = list(quote(lspairnear(P, size = 1, k = 2, twice = TRUE)), "no meaning with `k`"),
    k_bad_radius = list(quote(lspairnear(P, size = 1, k = 2, radius = -1)), "non-negative"),
    neither = list(quote(lspairnear(P, size = 1)), "or give `k`")
  )
  for (name in names(cases)) {
    expect_call_error(cases[[name]][[1]], cases[[name]][[2]], label = name)
  }
})

test_that("k nearest rows that cannot fit are refused before the work", {
  withr::local_options(vembrale.memory_limit = 1e6)
  expect_call_error(quote(lspairnear(runif(2e4), runif(2e4), 1, k = 10)),
                    "Up to 2e\\+05 rows|Up to 200000 rows", "vembrale_memory_error")
})
