# The chunks of lspairnear() go through future.apply when it is installed, so
# the result must not depend on the plan, and progress is signalled once per
# batch. CI sets VEMBRALE_TEST_PLAN=multisession to run this under two
# worker processes, where the routine must be reached from the workers' own
# copy of the package.

test_that("lspairnear() gives the same rows under the current plan and sequentially", {
  skip_if_not_installed("future.apply")
  set.seed(5)
  # Batches as small as allowed: several of them, each with a band of pairs
  # shared with the one before, go through the plan.
  withr::local_options(vembrale.batch_cells = 1)
  n <- 40000
  x <- runif(n, 0, 220); y <- runif(n, 0, 220); s <- runif(n)
  to <- cbind(runif(3000, 0, 220), runif(3000, 0, 220))
  old <- future::plan()
  on.exit(future::plan(old), add = TRUE)
  future::plan(future::sequential)
  want <- lspairnear(x, y, s, radius = 1.5)
  want_lists <- lspairnear(x, y, s, radius = 3, twice = TRUE)
  want_to <- lspairnearla(x, y, s, radius = 2, to = to, to_size = 3)
  want_back <- lspairnear(to, size = 3, radius = 2, to = cbind(x, y), to_size = s)
  if (Sys.getenv("VEMBRALE_TEST_PLAN") == "multisession") {
    future::plan(future::multisession, workers = 2)
    expect_equal(future::nbrOfWorkers(), 2)
  }
  expect_identical(lspairnear(x, y, s, radius = 1.5), want)
  expect_identical(lspairnear(x, y, s, radius = 3, twice = TRUE), want_lists)
  expect_identical(lspairnearla(x, y, s, radius = 2, to = to, to_size = 3), want_to)
  expect_identical(lspairnear(to, size = 3, radius = 2, to = cbind(x, y), to_size = s), want_back)
  # A refusal under any plan still names the user's call.
  withr::local_options(vembrale.memory_limit = 2e7)
  expect_call_error(quote(lspairnear(cbind(0, 0), size = 1, radius = 1,
                                     to = cbind(rep(0, 5e5), 0), to_size = 1)),
                    "pairs found so far", "vembrale_memory_error")
})

test_that("lspairnear() gives the same rows cut into strips of cells as in one piece", {
  # Each strip (a worker's batch) builds its own lists from its part of the
  # grid, numbers its points from 1, and its rows are merged by i with the
  # other strips'. Cut here into strips without workers, against one piece.
  set.seed(11)
  n <- 20000
  x <- runif(n, 0, 150); y <- runif(n, 0, 150); s <- runif(n)
  # NA and NaN sizes, so that a pair of both carries the payload of the dense
  # cell's sum, which depends on which of the two is i.
  s[sample(n, 300)] <- NA
  s[sample(n, 300)] <- NaN
  to <- cbind(runif(2000, 0, 150), runif(2000, 0, 150))
  ts <- runif(2000)
  ts[1:50] <- NaN
  cases <- list(
    "one set, lists" = quote(lspairnear(x, y, s, radius = 3)),
    "one set, planned forward" = quote(lspairnear(x, y, s, radius = 1.5)),
    "one set, twice" = quote(lspairnear(x, y, s, radius = 3, twice = TRUE)),
    "one set, twice, planned as lists" = quote(lspairnear(x, y, s, radius = 1.5, twice = TRUE)),
    "to the smaller set, lists" = quote(lspairnearla(x, y, s, radius = 3, to = to, to_size = ts)),
    "to the larger set, runs" = quote(lspairnear(to, size = ts, radius = 3, to = cbind(x, y),
                                                 to_size = s)))
  for (what in names(cases)) {
    want <- withr::with_options(list(vembrale.strips = 1), eval(cases[[what]]))
    expect_gt(nrow(want), 1000)
    for (k in list(c(2, 2^17), c(3, 2^8), c(7, 1))) {
      got <- withr::with_options(list(vembrale.strips = k[1], vembrale.batch_cells = k[2]),
                                 eval(cases[[what]]))
      expect_true(identical(got, want, num.eq = FALSE),
                  label = sprintf("%s, %d strips, chunks of %g", what, k[1], k[2]))
    }
  }
})

test_that("lspairnear() signals progress once per batch, and nothing without handlers", {
  skip_if_not_installed("progressr")
  # progressr reports nothing outside an interactive session unless asked.
  withr::local_options(progressr.enable = TRUE, vembrale.batch_cells = 1)
  set.seed(6)
  x <- runif(40000, 0, 220); y <- runif(40000, 0, 220)
  steps <- 0
  ticks <- 0
  withCallingHandlers(
    res <- lspairnear(x, y, 1, radius = 1.5),
    progression = function(p) {
      if (identical(p$type, "initiate")) steps <<- p$steps
      if (identical(p$type, "update")) ticks <<- ticks + p$amount
    })
  expect_gt(steps, 1)
  expect_equal(ticks, steps)
  expect_silent(lspairnear(x[1:100], y[1:100], 1, radius = 1.5))
})

test_that("the plan stays usable: strict globals, forked children, and a killed worker", {
  skip_if_not_installed("future.apply")
  skip_if_not(Sys.getenv("VEMBRALE_TEST_PLAN") == "multisession", "needs worker processes")
  set.seed(7)
  # Small chunks, so that even this call goes to the workers.
  withr::local_options(vembrale.batch_cells = 2^12)
  x <- runif(60000, 0, 250); y <- runif(60000, 0, 250)
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  want <- lspairnear(x, y, 1, radius = 1.5)
  # Nothing but data goes to the workers: no routine, no reference.
  withr::with_options(list(future.globals.onReference = "error"),
                      expect_identical(lspairnear(x, y, 1, radius = 1.5), want))
  if (.Platform$OS.type == "unix") {
    # A forked child runs its batches itself, leaving the parent's workers alone.
    got <- parallel::mclapply(1:2, function(k) lspairnear(x, y, 1, radius = 1.5), mc.cores = 2)
    for (g in got) expect_identical(g, want)
    expect_identical(lspairnear(x, y, 1, radius = 1.5), want)
  }
  pids <- unique(unlist(lapply(1:4, function(k) future::value(future::future(Sys.getpid())))))
  tools::pskill(pids)
  Sys.sleep(1)
  call <- quote(lspairnear(x, y, 1, radius = 1.5))
  expect_call_error(call, "A worker of the future plan failed")
  expect_identical(eval(call), want)
})

test_that("lspairnear(k = ) gives the same rows under the current plan, with progress", {
  skip_if_not_installed("future.apply")
  set.seed(8)
  withr::local_options(vembrale.batch_cells = 2^10)
  x <- runif(30000, 0, 170); y <- runif(30000, 0, 170); s <- runif(30000)
  to <- cbind(runif(2000, 0, 170), runif(2000, 0, 170))
  old <- future::plan()
  on.exit(future::plan(old), add = TRUE)
  future::plan(future::sequential)
  want <- lspairnear(x, y, s, k = 5)
  want_to <- lspairnearla(to, size = 1, k = 3, to = cbind(x, y), to_size = s)
  if (Sys.getenv("VEMBRALE_TEST_PLAN") == "multisession") {
    future::plan(future::multisession, workers = 2)
  }
  expect_identical(lspairnear(x, y, s, k = 5), want)
  expect_identical(lspairnearla(to, size = 1, k = 3, to = cbind(x, y), to_size = s), want_to)
  skip_if_not_installed("progressr")
  withr::local_options(progressr.enable = TRUE)
  steps <- 0
  ticks <- 0
  withCallingHandlers(
    lspairnear(x, y, s, k = 5),
    progression = function(p) {
      if (identical(p$type, "initiate")) steps <<- p$steps
      if (identical(p$type, "update")) ticks <<- ticks + p$amount
    })
  expect_gt(steps, 1)
  expect_equal(ticks, steps)
})
