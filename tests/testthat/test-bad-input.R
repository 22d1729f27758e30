# One table of kinds of value, each put in every position, through the R
# functions and through the bare compiled routines. Each gives the values the
# formula defines or an error naming the argument, and leaves the caller's
# vectors as they were.

snapshot <- function(v) {
  if (is.null(v) || is.list(v)) return(serialize(v, NULL))
  list(attributes(v), writeBin(as.vector(unclass(v)), raw()))
}

good <- list(x = c(0.5, 3, -2), y = c(1, 4, 0.25), size = c(2, 0.5, 3))
positions <- c(x = 1L, y = 2L, size = 3L)
abc <- c("a", "b", "c")

# r: what the R functions give: "value", the formula's bits (with dimnames
# abc where the kind is in one of the positions `named`), or the start of the
# error message, one for every position or one each. c: what the routines
# give: "value", or the type that their error names.
not_numeric <- function(what) {
  sprintf("`%s` must be a numeric vector (double, integer or logical), not %s.",
          names(positions), what)
}
kinds <- list(
  integer = list(v = c(1L, 5L, NA), r = "value", c = "integer"),
  logical = list(v = c(TRUE, NA, FALSE), r = "value", c = "logical"),
  character = list(v = c("1", "2", "3"), r = not_numeric("of type character"), c = "character"),
  complex = list(v = c(1i, 2, 3), r = not_numeric("of type complex"), c = "complex"),
  raw = list(v = as.raw(1:3), r = not_numeric("of type raw"), c = "raw"),
  factor = list(v = factor(c("a", "b", "a")), r = not_numeric("a factor"), c = "integer"),
  list = list(v = list(1, 2, 3), r = c("`x` is a list", not_numeric("a list")[2:3]), c = "list"),
  null = list(v = NULL, r = c("`x` is NULL; give the points' coordinates", "`y` is missing: give both",
                              not_numeric("NULL")[3]), c = "NULL"),
  data_frame = list(v = data.frame(a = c(1, 2, 3)),
                    r = c("`x` is a data frame", not_numeric("a data frame")[2:3]), c = "list"),
  data_frame_column = list(v = data.frame(a = c(7, -1, 2))$a, r = "value", c = "value"),
  one_column_matrix = list(v = matrix(c(1, 2, 3), 3, 1), r = "value", c = "value"),
  altrep_compact = list(v = as.double(1:3), r = "value", c = "value"),
  altrep_wrapper = list(v = sort(c(3, 1, 2)), r = "value", c = "value"),
  names_and_attributes = list(v = structure(c(a = 1, b = 2, c = 3), units = "m"),
                              r = "value", named = c("x", "y"), c = "value"),
  special = list(v = c(NA, -0, 5e-324), r = "value", c = "value"),
  infinite = list(v = c(Inf, NaN, -Inf), r = "value", c = "value"),
  negative = list(v = c(-1, -0.5, -4), r = "value", c = "value")
)

test_that("every kind of value gives the formula's values or an error naming it", {
  for (kind in names(kinds)) {
    row <- kinds[[kind]]
    r_error <- rep_len(row$r, 3L)
    for (arg in names(positions)) {
      args <- good
      args[arg] <- list(row$v)
      before <- lapply(args, snapshot)
      for (root in c(FALSE, TRUE)) {
        routine <- if (root) "lspairdistla" else "lspairdist"
        label <- paste(kind, "as", arg, "in", routine)
        if (identical(row$r, "value")) {
          expected <- reference_pairs(as.double(args$x), as.double(args$y), as.double(args$size), root)
          if (arg %in% row$named) expected <- lapply(expected, `dimnames<-`, list(abc, abc))
          expect_same_bits(do.call(routine, args), expected)
        } else {
          expect_call_error(call_with(routine, args), r_error[[positions[[arg]]]], fixed = TRUE,
                            label = label)
        }
        c_ <- tryCatch(call_entry(routine, args$x, args$y, args$size), error = identity)
        if (row$c == "value") {
          expect_same_bits(c_, reference_pairs(as.double(args$x), as.double(args$y),
                                               as.double(args$size), root))
        } else {
          expect_match(conditionMessage(c_),
                       sprintf("%s(): argument %d (`%s`) must be a double vector, not %s",
                               routine, positions[[arg]], arg, row$c),
                       fixed = TRUE, label = label)
        }
      }
      expect_identical(lapply(args, snapshot), before, label = paste(kind, "as", arg))
    }
  }
})

test_that("ALTREP sizes are copied, not written through, past the direct path too", {
  size <- as.double(1:300)
  x <- runif(300)
  y <- runif(300)
  r <- lspairdistla(x, y, size)
  expect_identical(size, as.double(1:300))
  expect_same_bits(r, reference_pairs(x, y, as.double(1:300), root = TRUE))
})
