# Calls that are one slip away from a good one: an argument by position that
# was meant by name, a column name without quotes, a radius with a unit, a
# string where a pattern's marks would do. Each error names the user's call
# and says what was probably meant.

trees <- data.frame(x = c(0, 3, 0), y = c(0, 4, 4), dbh = c(20, 40, 30))
m <- cbind(c(0, 3, 0), c(0, 4, 4))
s <- c(20, 40, 30)
marked <- structure(list(window = NULL, n = 3L, x = c(0, 3, 0), y = c(0, 4, 4),
                         markformat = "vector", marks = s), class = "ppp")
# Classed numbers built by hand, as their packages store them.
km <- structure(30, units = structure(list(numerator = "km", denominator = character(0)),
                                      class = "symbolic_units"), class = "units")
big_int <- structure(5e-324, class = "integer64")  # the bits of the integer 1

test_that("a mistaken call is told what it probably meant", {
  quoted <- "quote its name, `size = \"dbh\"`\\.$"
  plain <- "Give it as a plain number in the units of the coordinates"
  cases <- list(
    # spatstat's closepairs(X, 5) gives the radius second.
    near_radius_second = list(quote(lspairnear(marked, 5)), paste0(
      "`y` must be left out\\. If the second argument is the radius, name it: ",
      "lspairnear\\(marked, radius = 5\\); if it is the sizes: lspairnear\\(marked, size = 5\\); ",
      "if it is the number of neighbours per point: lspairnear\\(marked, k = 5\\)\\.$")),
    # A number that cannot be k is not offered as one, nor a classed one.
    near_fraction_second = list(quote(lspairnear(m, 2.5)),
                                "if it is the sizes: lspairnear\\(m, size = 2\\.5\\)\\.$"),
    near_units_second = list(quote(lspairnear(m, km)), "if it is the sizes: lspairnear\\(m, size = km\\)\\.$"),
    nearla_radius_second = list(quote(vembrale::lspairnearla(m, 5)),
                                "name it: vembrale::lspairnearla\\(m, radius = 5\\); if it is"),
    near_radius_second_size_given = list(quote(lspairnear(m, 5, size = s)), paste0(
      "the radius, name it: lspairnear\\(m, radius = 5, size = s\\); if it is the number of ",
      "neighbours per point: lspairnear\\(m, k = 5, size = s\\)\\.$")),
    near_sizes_second = list(quote(lspairnear(m, s)),
                             "If the second argument is the sizes, name it: lspairnear\\(m, size = s\\)\\.$"),
    near_second_radius_given = list(quote(lspairnear(m, 5, radius = 1)),
                                    "the sizes, name it: lspairnear\\(m, size = 5, radius = 1\\)\\.$"),
    near_both_given = list(quote(lspairnear(m, 5, size = s, radius = 1)), "`y` must be left out\\.$"),
    # No radius to mean: the sizes only.
    dist_number_second = list(quote(lspairdist(marked, 5)),
                              "`y` must be left out\\. If the second argument is the sizes, name it: lspairdist\\(marked, size = 5\\)\\.$"),
    cross_number_second = list(quote(lspaircross(m, 5, to = m)),
                               "the sizes, name it: lspaircross\\(m, size = 5, to = m\\)\\.$"),
    # A column's name without quotes.
    unquoted_column = list(quote(lspairdist(trees, size = dbh)),
                           paste0("^`size = dbh`: object 'dbh' not found\\. `dbh` is a column of `x`: ", quoted)),
    unquoted_column_la = list(quote(lspairdistla(trees, size = dbh)), quoted),
    unquoted_column_near = list(quote(lspairnear(trees, size = dbh, radius = 5)), quoted),
    unquoted_column_cross = list(quote(lspaircross(m, size = 1, to = trees, to_size = dbh)),
                                 "`to_size = dbh`: object 'dbh' not found\\. `dbh` is a column of `to`: quote its name, `to_size = \"dbh\"`\\.$"),
    unquoted_unknown_column = list(quote(lspairdist(trees, size = height)),
                                   "quote its name, as in `size = \"height\"`; its columns are `x`, `y`, `dbh`\\.$"),
    unquoted_name_pattern = list(quote(lspairdist(marked, size = dbh)),
                                 "leave `size` out: the pattern's numeric marks are then the sizes\\.$"),
    unquoted_name_no_columns = list(quote(lspairdist(1:3, 1:3, size = dbh)),
                                    "Give the sizes as numbers, or, for points with columns, the name of one in quotes, as in `size = \"dbh\"`\\.$"),
    # Any other error in the argument is the user's own, under their call.
    size_expression_fails = list(quote(lspairdist(trees, size = stop("no sizes"))), "^no sizes$",
                                 "simpleError"),
    # A pattern's marks are the sizes without naming them.
    string_for_marks = list(quote(lspairdist(marked, size = "diameter")),
                            "`size` is the string \"diameter\", but the points have no columns to take sizes from; give the sizes as numbers, or leave `size` out: the pattern's numeric marks are then the sizes\\.$"),
    string_for_marks_to = list(quote(lspaircross(m, size = 1, to = marked, to_size = "d")),
                               "or leave `to_size` out: the pattern's numeric marks are then the sizes\\.$"),
    string_without_marks = list(quote(lspairdist(1:3, 1:3, "dbh")), "give the sizes as numbers\\.$"),
    # A missing string is shown as NA, not as the string "NA".
    na_string_column = list(quote(lspairdist(trees, size = NA_character_)),
                            "^`size = NA` names no column of `x`; its columns are `x`, `y`, `dbh`\\.$"),
    na_string_no_columns = list(quote(lspairdist(1:3, 1:3, NA_character_)),
                                "^`size` is NA_character_, but the points have no columns"),
    quote_in_string = list(quote(lspairdist(trees, size = "a\"b")),
                           "^`size = \"a\\\\\"b\"` names no column"),
    # Classed radii: the class, and what to pass instead.
    radius_units = list(quote(lspairnear(m, size = 1, radius = km)), paste0(
      "^`radius` must be one non-negative number, not an object of class \"units\" of length 1\\. ",
      plain, ", e\\.g\\. as\\.numeric\\(units::set_units\\(radius, m\\)\\) for coordinates in metres\\.$")),
    radius_date = list(quote(lspairnearla(m, size = 1, radius = as.Date("2020-01-01"))),
                       paste0("not an object of class \"Date\" of length 1\\. ", plain, ", e\\.g\\. with as\\.numeric\\(\\)\\.$")),
    radius_integer64 = list(quote(lspairnear(m, size = 1, radius = big_int)),
                            paste0("not an object of class \"integer64\" of length 1\\. ", plain)),
    radius_difftime = list(quote(lspairnear(m, size = 1, radius = as.difftime(5, units = "mins"))),
                           "class \"difftime\""),
    radius_factor = list(quote(lspairnear(m, size = 1, radius = factor(5))),
                         "not a factor of length 1\\.$"),
    radius_plain_twice = list(quote(lspairnear(m, size = 1, radius = c(1, 2))),
                              "not of type double of length 2\\.$"),
    # Shapes that hold more than two coordinates, or fewer.
    to_array = list(quote(lspaircross(m, size = 1, to = array(1:12, c(2, 3, 2)), to_size = 1)),
                    "`to` is an array of type integer with 3 dimensions; it must hold both coordinates")
  )
  for (name in names(cases)) {
    k <- cases[[name]]
    expect_call_error(k[[1]], k[[2]], if (length(k) > 2) k[[3]] else "vembrale_error", label = name)
  }
})

test_that("a real units radius is refused with the hint", {
  skip_if_not_installed("units")
  r <- units::set_units(30, km)
  expect_call_error(quote(lspairnear(m, size = 1, radius = r)),
                    "class \"units\" of length 1\\. .*units::set_units\\(radius, m\\)")
})

test_that("mended calls give what the hints promise", {
  expect_identical(lspairnear(marked, radius = 5), lspairnear(m, size = s, radius = 5))
  expect_identical(lspairdist(trees, size = "dbh"), lspairdist(m, size = s))
  expect_identical(lspairdist(marked), lspairdist(m, size = s))
})
