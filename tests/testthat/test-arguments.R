# How the R functions read their arguments: lengths, classed numbers, the
# result's shape and what is copied. (Each kind of value in each position is
# in test-bad-input.R; the shapes that hold both coordinates in test-shapes.R.)

test_that("lengths that differ stop with an error giving the lengths", {
  cases <- list(
    y_shorter = list(args = list(1:3, 1:2, 1:3),
                     "`x` and `y` must have the same length, but `x` has 3 and `y` 2."),
    y_longer = list(args = list(c(0.5, 3, -2), c(1, 4, 0.25, 9), c(2, 0.5, 3)),
                    "`x` and `y` must have the same length, but `x` has 3 and `y` 4."),
    x_longer = list(args = list(c(0.5, 3, -2, 7), c(1, 4, 0.25), c(2, 0.5, 3)),
                    "`x` and `y` must have the same length, but `x` has 4 and `y` 3."),
    size_shorter = list(args = list(c(0.5, 3, -2), c(1, 4, 0.25), c(2, 0.5)),
                        "`size` must have length 1 or 3 (one per point), not 2."),
    size_longer = list(args = list(1:3, 1:3, 1:5),
                       "`size` must have length 1 or 3 (one per point), not 5."),
    size_longer_double = list(args = list(c(0.5, 3, -2), c(1, 4, 0.25), c(2, 0.5, 3, NaN)),
                              "`size` must have length 1 or 3 (one per point), not 4."),
    size_empty = list(args = list(1:3, 1:3, numeric(0)),
                      "`size` must have length 1 or 3 (one per point), not 0."),
    no_points_but_y = list(args = list(numeric(0), 1, numeric(0)),
                           "`x` and `y` must have the same length, but `x` has 0 and `y` 1."),
    no_points_y_of_text = list(args = list(numeric(0), character(0), numeric(0)),
                               "`y` must be a numeric vector (double, integer or logical), not of type character.")
  )
  for (what in names(cases)) {
    k <- cases[[what]]
    for (fun in c("lspairdist", "lspairdistla")) {
      label <- paste(what, "in", fun)
      e <- expect_call_error(call_with(fun, k$args), k[[2]], fixed = TRUE, label = label)
      expect_identical(conditionMessage(e), k[[2]], label = label)
    }
  }
})

# A class of numbers whose value is ten times what it stores.
tenfold <- function(v) structure(v, class = "vembrale_tenfold")
registerS3method("as.double", "vembrale_tenfold", function(x, ...) unclass(x) * 10)
# A class that cannot become numbers at all.
registerS3method("as.double", "vembrale_opaque", function(x, ...) stop("no numbers here"))

xy <- list(x = c(0, 3, 6), y = c(0, 4, 8), size = c(2, 4, 1))

# Each classed vector in each position: NULL where the call must give the
# bits of the call with `value` (the same numbers, plain) in its place, or the
# start of the error, with %s for the argument's name.
check_classed_table <- function(cases) {
  for (what in names(cases)) {
    k <- cases[[what]]
    for (arg in names(xy)) {
      args <- xy
      args[arg] <- list(k$v)
      for (root in c(FALSE, TRUE)) {
        fun <- if (root) "lspairdistla" else "lspairdist"
        label <- paste(what, "as", arg, "in", fun)
        if (is.null(k$error)) {
          plain <- xy
          plain[[arg]] <- k$value
          expect_same_bits(do.call(fun, args), do.call(fun, plain))
        } else {
          expect_call_error(call_with(fun, args), sprintf(k$error, arg), fixed = TRUE, label = label)
        }
      }
    }
  }
}

test_that("classed numbers are read by their values, or refused where those are not what they store", {
  check_classed_table(list(
    date = list(v = as.Date(c(0, 3, 6), origin = "1970-01-01"), value = c(0, 3, 6)),
    date_time = list(v = as.POSIXct(c(0, 3, 6), origin = "1970-01-01", tz = "UTC"), value = c(0, 3, 6)),
    difftime = list(v = as.difftime(c(2, 4, 1), units = "mins"), value = c(2, 4, 1)),
    units_without_method = list(v = structure(c(2, 4, 1), units = "cm", class = "units"), value = c(2, 4, 1)),
    own_as_double = list(v = tenfold(c(0.2, 0.4, 0.1)),
                         error = "`%s` is of class \"vembrale_tenfold\", whose values are not the numbers it stores. Convert it"),
    as_double_fails = list(v = structure(c(1, 2, 3), class = "vembrale_opaque"),
                           error = "`%s` is of class \"vembrale_opaque\""),
    posixlt = list(v = as.POSIXlt(c(0, 3, 6), origin = "1970-01-01", tz = "UTC"),
                   error = paste0("`%1$s` must be a numeric vector (double, integer or logical), not a POSIXlt ",
                                  "date-time (a list of its fields). Pass as.numeric(%1$s), its seconds since 1970"))
  ))
})

test_that("integer64 numbers are converted where exact, refused where not", {
  skip_if_not_installed("bit64")
  i64 <- function(v) bit64::as.integer64(v)
  check_classed_table(list(
    exact = list(v = i64(c(0, 3, 6)), value = c(0, 3, 6)),
    negative_and_na = list(v = i64(c(-2, NA, 6)), value = c(-2, NA, 6)),
    exact_above_2_53 = list(v = i64(c("9007199254740994", "0", "2")), value = c(2^53 + 2, 0, 2)),
    inexact = list(v = i64(c("1", "9007199254740993", "2")),
                   error = paste0("`%s` is an integer64 vector with values that no double holds exactly, ",
                                  "such as 9007199254740993. Convert it with as.double()"))
  ))
  # Inside the shapes that hold both coordinates.
  plain <- lspairdist(c(0, 3), c(0, 4), 1)
  expect_same_bits(lspairdist(data.frame(x = i64(c(0, 3)), y = i64(c(0, 4))), size = 1), plain)
  m <- i64(c(0, 3, 0, 4))
  dim(m) <- c(2L, 2L)
  expect_same_bits(lspairdist(m, size = 1), plain)
  m[2, 2] <- i64("9007199254740993")
  expect_error(lspairdist(m, size = 1), "`x` is an integer64 vector with values that no double", fixed = TRUE)
  # A point pattern's marks as the sizes.
  marked <- function(marks) {
    structure(list(window = NULL, n = 2L, x = c(0, 3), y = c(0, 4), markformat = "vector",
                   marks = marks), class = "ppp")
  }
  expect_same_bits(lspairdist(marked(i64(c(2, 4)))), lspairdist(c(0, 3), c(0, 4), c(2, 4)))
  expect_error(lspairdist(marked(i64(c("9007199254740993", "4")))),
               "`x$marks` is an integer64 vector with values that no double", fixed = TRUE)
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
