# Data frames whose coordinate columns must be told apart by name: a name
# used twice, or one that is NA or empty, would read one column for both
# coordinates, or none.

two <- list(x = c(0, 3), y = c(0, 4))
# The two points, and the columns in `...`, as a data frame whose columns
# are named `names`.
renamed_frame <- function(names, ...) {
  d <- data.frame(two$x, two$y, ...)
  names(d) <- names
  d
}
unnamed <- data.frame(two$x, two$y)
names(unnamed) <- NULL

test_that("coordinate columns that cannot be told apart are refused, the others read", {
  cannot <- "so its coordinate columns cannot be told apart. Give the two coordinate columns distinct names"
  cases <- list(
    both_named_x = list(renamed_frame(c("x", "x")), "`x` is a data frame with 2 columns named \"x\", "),
    both_named_a = list(renamed_frame(c("a", "a")), "`x` is a data frame with 2 columns named \"a\", "),
    x_twice_beside_y = list(renamed_frame(c("x", "y", "x"), 1:2), "`x` is a data frame with 2 columns named \"x\", "),
    y_twice_beside_x = list(renamed_frame(c("y", "x", "y"), 1:2), "`x` is a data frame with 2 columns named \"y\", "),
    na_name = list(renamed_frame(c(NA, "b")), "`x` is a data frame with columns named NA and \"b\", a missing or empty name, "),
    empty_names = list(renamed_frame(c("", "")),
                       "`x` is a data frame with columns named \"\" and \"\", a missing or empty name, "),
    no_names = list(unnamed, "`x` is a data frame with columns named NA and NA, a missing or empty name, "),
    # Other columns may share or lack names; x and y are still told apart.
    others_share_a_name = list(data.frame(z = 1:2, x = two$x, z = 1:2, y = two$y, check.names = FALSE),
                               two),
    other_without_name = list(setNames(data.frame(two$x, 1:2, two$y), c("x", NA, "y")), two),
    two_columns_by_position = list(renamed_frame(c("lon", "lat")), two)
  )
  if (requireNamespace("tibble", quietly = TRUE)) {
    cases$tibble_x_twice <- list(tibble::tibble(x = two$x, x = two$y, .name_repair = "minimal"),
                                 "`x` is a data frame with 2 columns named \"x\", ")
  }
  for (what in names(cases)) {
    k <- cases[[what]]
    for (fun in c("lspairdist", "lspairdistla")) {
      args <- list(k[[1]], size = 2)
      if (is.list(k[[2]])) {
        expect_same_bits(do.call(fun, args), do.call(fun, list(k[[2]]$x, k[[2]]$y, 2)))
      } else {
        expect_call_error(call_with(fun, args), paste0(k[[2]], cannot), fixed = TRUE,
                          label = paste(what, "in", fun))
      }
    }
  }
})

test_that("a list with two components named x or y is refused", {
  cases <- list(
    list_x_twice = list(list(x = two$x, x = two$y, y = two$y), "`x` is a list with 2 components named `x`"),
    list_y_twice = list(list(x = two$x, y = two$y, y = two$x), "`x` is a list with 2 components named `y`")
  )
  for (what in names(cases)) {
    for (fun in c("lspairdist", "lspairdistla")) {
      expect_call_error(call_with(fun, list(cases[[what]][[1]], size = 2)), cases[[what]][[2]],
                        fixed = TRUE, label = paste(what, "in", fun))
    }
  }
})
