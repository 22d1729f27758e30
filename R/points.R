# The user's points, read once into one shape. read_points() reads the
# points of `x` (and `y`) with their sizes, read_to_points() the other set
# `to` of the functions that take one; both return list(x, y, size, names, n)
# with the values as the user gave them, so that a length error is raised
# before any copy. as_points() then, after the memory check, converts them
# to double and recycles a single size, once.
#
# Coordinates come as x and y vectors, or as x alone holding both: a
# two-column matrix, a data frame (tibbles included), a list with components
# x and y (points-shapes.R), a spatstat point pattern (class "ppp"), whose
# numeric marks are the sizes when `size` is left out, or the points of sf
# and sp (points-spatial.R). `size` may also be one string naming a column
# (or a pattern's mark column) of the object holding the points. Each reader
# of a shape returns list(x, y, names, marks, columns): marks a pattern's
# numeric marks or NULL, and columns, for objects with columns that `size`
# may name, what with_columns() makes.

# A caller that has lost the missingness of `size` (by passing it on as a
# value) passes it as `size_missing`.
read_points <- function(x, y, size, call, size_missing = missing(size)) {
  xy <- point_coordinates(x, y, call, size_missing)
  size <- point_sizes(size, size_missing, xy, x, "size", call)
  list(x = xy$x, y = xy$y, size = size, names = xy$names, n = xy$n)
}

# The other set of points, `to`, read as `x` is, with its sizes `to_size`.
read_to_points <- function(to, to_size, call, to_size_missing = missing(to_size)) {
  check_given(to, "to", paste0("give the points the columns are for, as a two-column matrix, ",
                               "a data frame or a list with `x` and `y`, or a point pattern."),
              call)
  if (!holds_both(to)) {
    stop_vembrale(paste0(
      "`to` is ", describe(to), "; it must hold both coordinates of the ",
      "other points: a two-column matrix, a data frame with `x` and `y`, a list ",
      "with `x` and `y`, or a point pattern."), call = call)
  }
  xy <- read_shape(to, "to", call)
  xy$n <- length(xy$x)
  if (length(xy$y) != xy$n) {
    stop_vembrale(paste0(
      sprintf("`to` must hold as many second coordinates as first, but has %.0f ", xy$n),
      sprintf("first and %.0f second.", length(xy$y))), call = call)
  }
  size <- point_sizes(to_size, to_size_missing, xy, to, "to_size", call)
  list(x = xy$x, y = xy$y, size = size, names = xy$names, n = xy$n)
}

# Points from read_points() or read_to_points() with double coordinates and
# one double size per point.
as_points <- function(p) {
  size <- as_double(p$size)
  list(x = as_double(p$x), y = as_double(p$y),
       size = if (length(size) == 1L) rep(size, p$n) else size, names = p$names, n = p$n)
}

# A classed vector goes through as.double(), which gives an integer64's
# values rather than its bits. bit64 warns of lost precision for every value
# past 2^53, exact or not; check_classed() has refused the inexact ones.
as_double <- function(v) {
  if (is.double(v) && !is.object(v)) v
  else if (has_class(v, "integer64")) suppressWarnings(as.double(v))
  else as.double(v)
}

# The coordinates of `x` and `y` as the user gave them, as a reader of their
# shape returns them, with n.
point_coordinates <- function(x, y, call, size_missing = FALSE) {
  check_given(x, "x", paste0("give the points' coordinates as `x` and `y`, or as a two-column ",
                              "matrix, a data frame or a list with `x` and `y`."), call)
  if (is.null(x)) {
    stop_vembrale(paste0(
      "`x` is NULL; give the points' coordinates as `x` and `y`, ",
      "or as a two-column matrix, a data frame or a list with `x` and `y`."), call = call)
  }
  if (holds_both(x)) {
    if (!is.null(y)) {
      stop_vembrale(paste0(
        "`x` is ", if (is_spatial(x)) spatial_word(x) else describe(x),
        " that holds both coordinates, so `y` must be left out.",
        # The second argument may be sizes, a radius or coordinates; say
        # how to write each it may be, never guess.
        second_by_name(call, y, size_missing)), call = call)
    }
    xy <- read_shape(x, "x", call)
  } else {
    if (is.null(y)) {
      if (!isS4(x) && length(dim(x)) > 2L) {
        stop_vembrale(paste0(
          sprintf("`x` is an array with %d dimensions; give the points as a ", length(dim(x))),
          "two-column matrix, one row per point, or as `x` and `y` vectors."), call = call)
      }
      stop_vembrale(paste0(
        "`y` is missing: give both coordinate vectors, `x` and `y`, or ",
        "one two-column matrix, data frame or list with `x` and `y` as `x`."), call = call)
    }
    check_numeric(x, "x", call)
    check_numeric(y, "y", call)
    xy <- list(x = x, y = y, names = vector_names(x, y))
  }
  xy$n <- length(xy$x)
  if (length(xy$y) != xy$n) {
    stop_vembrale(paste0(
      sprintf("`x` and `y` must have the same length, but `x` has %.0f ", xy$n),
      sprintf("and `y` %.0f.", length(xy$y))), call = call)
  }
  xy
}

# Whether x holds both coordinates: anything but a plain vector, or a
# one-column matrix, of numbers. An S4 object is asked first, and only what
# is_spatial() asks: is.matrix(), like every internal generic, would look
# its class up.
holds_both <- function(x) {
  if (isS4(x)) return(is_spatial(x))
  (is.list(x) && !inherits(x, "POSIXlt")) || (is.matrix(x) && ncol(x) != 1L)
}

# The points held in x, by the reader of its class.
read_shape <- function(x, arg, call) {
  if (is_spatial(x)) return(read_spatial(x, arg, call))
  if (has_class(x, "ppp")) return(read_ppp(x, arg, call))
  if (is.matrix(x)) return(read_matrix(x, arg, call))
  if (is.data.frame(x)) return(read_data_frame(x, arg, call))
  read_list(x, arg, call)
}

# The sizes for the points `xy` read from `holder`, the user's object that
# holds them: the user's argument `arg` or, when it is missing, the
# pattern's numeric marks. One size or n.
point_sizes <- function(size, size_missing, xy, holder, arg, call) {
  if (!size_missing) size <- forced(size, xy, arg, call)
  if (size_missing) {
    if (is.null(xy$marks)) {
      stop_vembrale(paste0(
        sprintf("`%s` is missing: give one size per point, or one for all.", arg),
        if (has_class(holder, "ppp") && is.null(xy$columns))
          " The point pattern has no numeric marks to use instead.",
        column_hint(xy$columns, arg)), call = call)
    }
    size <- xy$marks
  } else if (is.character(size) && !is.null(xy$columns)) {
    size <- column_sizes(size, xy$columns, arg, call)
  } else if (is.character(size) && length(size) == 1L) {
    stop_vembrale(paste0(
      sprintf("`%s` is %s, but the points have no columns to ", arg,
              if (is.na(size)) "NA_character_" else paste("the string", shown_string(size))),
      "take sizes from; give the sizes as numbers",
      if (has_class(holder, "ppp") && !is.null(xy$marks)) {
        sprintf(", or leave `%s` out: the pattern's numeric marks are then the sizes", arg)
      }, "."), call = call)
  } else {
    check_numeric(size, arg, call)
  }
  # A single size is recycled later, once the memory check has passed.
  if (length(size) != 1L && length(size) != xy$n) {
    what <- if (size_missing) "the pattern's marks" else sprintf("`%s`", arg)
    stop_vembrale(sprintf("%s must have length 1 or %.0f (one per point), not %.0f.",
                          what, xy$n, length(size)), call = call)
  }
  size
}

# The sizes in the column of `columns` that the string `size` names.
column_sizes <- function(size, columns, arg, call) {
  cols <- names(columns$values)
  have <- if (length(cols)) {
    sprintf("its %ss are %s.", columns$word, paste0("`", cols, "`", collapse = ", "))
  } else sprintf("it has no %ss.", columns$word)
  of <- sprintf("%s of `%s`", columns$word, columns$owner)
  if (length(size) != 1L) {
    stop_vembrale(paste0(sprintf("`%s` is %d strings: name one %s, or give numbers; ", arg,
                                 length(size), of), have), call = call)
  }
  if (is.na(size) || !size %in% cols) {
    stop_vembrale(paste0(sprintf("`%s = %s` names no %s; ", arg, shown_string(size), of), have),
                  call = call)
  }
  # A name two columns share would silently take the first of them.
  if (sum(cols == size) > 1L) {
    stop_vembrale(paste0(
      sprintf("`%s = \"%s\"` names %d %ss of `%s`; give them distinct names, ",
              arg, size, sum(cols == size), columns$word, columns$owner),
      "or give the sizes as numbers."), call = call)
  }
  v <- .subset2(columns$values, size)
  check_column(v, paste0(columns$owner, columns$access, size), call)
  v
}
