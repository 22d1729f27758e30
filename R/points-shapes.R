# The plain shapes that hold both coordinates, matrices, data frames and
# lists, each read by one reader that returns list(x, y, names, marks,
# columns) (see points.R); and what the readers of points-spatial.R share
# with these. `arg` is the user's argument ("x" or "to"), as errors name it.

read_matrix <- function(x, arg, call) {
  if (ncol(x) != 2L) {
    stop_vembrale(paste0(
      sprintf("`%s` is a matrix with %d columns; a matrix of points ", arg, ncol(x)),
      "must have two, the first and second coordinates."), call = call)
  }
  if (!is.numeric(x) && !is.logical(x)) {
    stop_vembrale(sprintf("`%s` must be a numeric matrix, not one of type %s.", arg, typeof(x)),
                  call = call)
  }
  check_numeric(x, arg, call)
  list(x = x[, 1L], y = x[, 2L], names = row_labels(rownames(x), nrow(x)))
}

# Columns x and y, else X and Y, else the two columns of a two-column frame.
read_data_frame <- function(x, arg, call) {
  cols <- if (all(c("x", "y") %in% names(x))) c("x", "y")
          else if (all(c("X", "Y") %in% names(x))) c("X", "Y")
          else if (ncol(x) == 2L) names(x)
  if (is.null(cols) && ncol(x) != 2L) {
    stop_vembrale(paste0(
      sprintf("`%s` is a data frame with columns %s; it needs columns ", arg,
              paste0("`", names(x), "`", collapse = ", ")),
      "named `x` and `y` (or `X` and `Y`), or exactly two columns."), call = call)
  }
  check_column_names(x, cols, arg, call)
  out <- list(x = x[[cols[1L]]], y = x[[cols[2L]]])
  check_column(out$x, paste0(arg, "$", cols[1L]), call)
  check_column(out$y, paste0(arg, "$", cols[2L]), call)
  # Automatic row names (1..n, stored compactly) are not labels.
  out$names <- if (.row_names_info(x) > 0L) row_labels(row.names(x), nrow(x))
  with_columns(out, x, "column", arg, "$", cols)
}

read_list <- function(x, arg, call) {
  stop_other_pattern(x, arg, call)
  with_columns(coordinate_pair(x, arg, call), x, "component", arg, "$", c("x", "y"))
}

# Components x and y of a list-like object: a list or a point pattern.
coordinate_pair <- function(x, arg, call) {
  if (!all(c("x", "y") %in% names(x))) {
    stop_vembrale(paste0(
      sprintf("`%s` is %s without components `x` and `y`", arg, describe(x)),
      if (length(names(x))) sprintf(" (it has %s)", paste0("`", names(x), "`", collapse = ", ")),
      "."), call = call)
  }
  # x[["x"]] would silently read the first of two components named x.
  twice <- intersect(c("x", "y"), names(x)[duplicated(names(x))])
  if (length(twice)) {
    stop_vembrale(sprintf(
      "`%s` is %s with %s components named `%s`; give it one `x` and one `y`.",
      arg, describe(x), paste(sum(names(x) == twice[1L])), twice[1L]), call = call)
  }
  check_numeric(x[["x"]], paste0(arg, "$x"), call)
  check_numeric(x[["y"]], paste0(arg, "$y"), call)
  list(x = x[["x"]], y = x[["y"]], names = vector_names(x[["x"]], x[["y"]]))
}

# spatstat's patterns that are not of points in the plane, and how to get
# such points from each. Checked by class alone, so spatstat need not be
# loaded; lpp comes before ppx, which it extends.
other_patterns <- c(
  lpp = "a point pattern on a linear network (lpp); pass its points in the plane, spatstat.geom::as.ppp(%s)",
  pp3 = paste0("a three-dimensional point pattern (pp3); take two of its coordinates, as in ",
               "spatstat.geom::coords(%s)[c(\"x\", \"y\")]"),
  ppx = paste0("a multidimensional point pattern (ppx); take two of its coordinates, as in ",
               "spatstat.geom::coords(%s)[c(\"x\", \"y\")]"),
  psp = paste0("a pattern of line segments (psp), not of points; take one point per segment, ",
               "such as its midpoint, spatstat.geom::midpoints.psp(%s), or its ends, ",
               "spatstat.geom::endpoints.psp(%s)")
)

stop_other_pattern <- function(x, arg, call) {
  for (k in names(other_patterns)) {
    if (has_class(x, k)) {
      stop_vembrale(paste0(sprintf("`%s` is ", arg), gsub("%s", arg, other_patterns[[k]], fixed = TRUE),
                           "."), call = call)
    }
  }
}

# The columns of the user's argument `arg` that a size may name, and how
# errors name them: a column `k` as "<word> of `arg`" and its values as
# arg<access>k. `coordinates` are the columns that hold the coordinates.
with_columns <- function(out, values, word, arg, access, coordinates = NULL) {
  out$columns <- list(values = values, word = word, owner = arg, access = access,
                      coordinates = coordinates)
  out
}

# Point names from coordinate vectors: those of x, else those of y.
vector_names <- function(x, y) {
  nm <- names(x)
  if (is.null(nm)) nm <- names(y)
  nm
}

# Row names as point names, unless they only count the rows.
row_labels <- function(nm, n) {
  if (is.null(nm) || identical(nm, as.character(seq_len(n)))) NULL else nm
}
