# One table of unusual arguments, each put in every position, through the R
# function and through the bare compiled routine. Each must give a clear
# error naming the argument or the values the formula defines, and leave the
# caller's vectors as they were.

snapshot <- function(v) {
  if (is.null(v) || is.list(v)) return(serialize(v, NULL))
  list(attributes(v), writeBin(as.vector(unclass(v)), raw()))
}

good <- list(x = c(0.5, 3, -2), y = c(1, 4, 0.25), size = c(2, 0.5, 3))
positions <- c(x = 1L, y = 2L, size = 3L)

# r, c: what the R function and the routine do with it ("value" or "error").
bad_inputs <- list(
  integer = list(v = c(1L, 5L, NA), r = "value", c = "error"),
  logical = list(v = c(TRUE, NA, FALSE), r = "value", c = "error"),
  character = list(v = c("1", "2", "3"), r = "error", c = "error"),
  complex = list(v = c(1i, 2, 3), r = "error", c = "error"),
  list = list(v = list(1, 2, 3), r = "error", c = "error"),
  null = list(v = NULL, r = "error", c = "error"),
  factor = list(v = factor(c("a", "b", "a")), r = "error", c = "error"),
  data_frame = list(v = data.frame(a = c(1, 2, 3)), r = "error", c = "error"),
  data_frame_column = list(v = data.frame(a = c(7, -1, 2))$a, r = "value", c = "value"),
  double_matrix = list(v = matrix(c(1, 2, 3), 3, 1), r = "value", c = "value"),
  altrep_compact = list(v = as.double(1:3), r = "value", c = "value"),
  altrep_wrapper = list(v = sort(c(3, 1, 2)), r = "value", c = "value"),
  names_and_attributes = list(v = structure(c(a = 1, b = 2, c = 3), units = "m"),
                              r = "value", c = "value"),
  special = list(v = c(NA, -0, 5e-324), r = "value", c = "value"),
  infinite = list(v = c(Inf, NaN, -Inf), r = "value", c = "value")
)

test_that("unusual arguments give the defined values or an error naming them", {
  for (kind in names(bad_inputs)) {
    row <- bad_inputs[[kind]]
    for (arg in names(positions)) {
      args <- good
      args[arg] <- list(row$v)
      before <- lapply(args, snapshot)
      for (root in c(FALSE, TRUE)) {
        routine <- if (root) "lspairdistla" else "lspairdist"
        label <- paste(kind, "as", arg, "in", routine)
        r <- tryCatch(do.call(routine, args), error = identity)
        c_ <- tryCatch(call_entry(routine, args$x, args$y, args$size), error = identity)
        expected <- if ("value" %in% c(row$r, row$c)) {
          reference_pairs(as.double(args$x), as.double(args$y), as.double(args$size), root)
        }
        if (row$r == "value") {
          # Names of a coordinate vector become the dimnames of both matrices.
          nm <- if (is.null(names(args$x))) names(args$y) else names(args$x)
          named <- if (is.null(nm)) expected else lapply(expected, `dimnames<-`, list(nm, nm))
          expect_same_bits(r, named)
        } else {
          expect_s3_class(r, "error")
          expect_match(conditionMessage(r), paste0("`", arg, "`"), fixed = TRUE, label = label)
          expect_identical(conditionCall(r)[[1]], as.name(routine), label = label)
        }
        if (row$c == "value") {
          expect_same_bits(c_, expected)
        } else {
          expect_s3_class(c_, "error")
          expect_match(conditionMessage(c_),
                       sprintf("argument %d \\(`%s`\\) must be a double vector", positions[[arg]], arg),
                       label = label)
        }
      }
      expect_identical(lapply(args, snapshot), before, label = paste(kind, "as", arg))
    }
  }
})

test_that("a shorter or longer argument is a length error, except where the routine reads only n", {
  for (arg in names(positions)) {
    for (len in c(2, 4)) {
      args <- good
      args[[arg]] <- seq_len(len) + 0.5
      lens <- lengths(args)
      expect_error(lspairdist(args$x, args$y, args$size),
                   if (arg == "size") sprintf("`size` must have length 1 or 3 (one per point), not %d", len)
                   else sprintf("`x` has %d and `y` %d", lens[["x"]], lens[["y"]]),
                   fixed = TRUE)
      r <- tryCatch(call_entry("lspairdist", args$x, args$y, args$size), error = identity)
      n <- lens[["x"]]
      if (all(lens >= n)) {
        # y and size at least as long as x: only their first n elements count.
        expect_same_bits(r, reference_pairs(args$x, args$y[seq_len(n)], args$size[seq_len(n)]))
      } else {
        short <- names(which(lens < n))[1]
        expect_match(conditionMessage(r),
                     sprintf("argument %d \\(`%s`\\) has length %d, but `x` has %d points",
                             positions[[short]], short, lens[[short]], n))
      }
    }
  }
})

test_that("ALTREP sizes are copied, not written through", {
  size <- as.double(1:300)
  x <- runif(300)
  y <- runif(300)
  r <- lspairdistla(x, y, size)
  expect_identical(size, as.double(1:300))
  expect_same_bits(r, reference_pairs(x, y, as.double(1:300), root = TRUE))
})
