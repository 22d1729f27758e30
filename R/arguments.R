# Turns the user's arguments into two numeric coordinate vectors of n
# elements, the sizes (n of them, or one for all) and the names of the
# points, or stops with an error that names the user's call.
#
# Coordinates come as x and y vectors, or as x alone holding both: a
# two-column matrix, a data frame (tibbles included), a list with components
# x and y, a spatstat point pattern (class "ppp"), whose numeric marks are
# the sizes when `size` is left out, or the points of sf and sp (spatial.R).
# `size` may also be one string naming a column (or a pattern's mark column)
# of the object holding the points. Nothing is converted here, so that a
# length error is raised before any copy; double vectors are passed on as
# they are.
pair_arguments <- function(call, x, y, size, size_missing) {
  xy <- point_coordinates(call, x, y, size_missing)
  size <- point_sizes(call, size, size_missing, xy, x, "size")
  list(x = xy$x, y = xy$y, size = size, names = xy$names, n = xy$n)
}

# The coordinates of `x` and `y` as the user gave them: list(x, y, names,
# marks, n), marks being a point pattern's numeric marks or NULL, and, for
# objects with columns, those columns (see split_coordinates()).
point_coordinates <- function(call, x, y, size_missing = FALSE) {
  # missing() sees through the promises that passed x down unforced.
  if (missing(x)) {
    stop_pair(call, "`x` is missing: give the points' coordinates as `x` and `y`, ",
              "or as a two-column matrix, a data frame or a list with `x` and `y`.")
  }
  if (is.null(x)) {
    stop_pair(call, "`x` is NULL; give the points' coordinates as `x` and `y`, ",
              "or as a two-column matrix, a data frame or a list with `x` and `y`.")
  }
  if (holds_both(x)) {
    if (!is.null(y)) {
      stop_pair(call, "`x` is ", if (is_spatial(x)) spatial_word(x) else describe(x),
                " that holds both coordinates, so `y` must be left out.",
                # The second argument may be sizes, a radius or coordinates;
                # say how to write each it may be, never guess.
                second_by_name(call, y, size_missing))
    }
    xy <- split_coordinates(call, x, "x")
  } else {
    if (is.null(y)) {
      if (!isS4(x) && length(dim(x)) > 2L) {
        stop_pair(call, sprintf("`x` is an array with %d dimensions; give the points as a ",
                                length(dim(x))),
                  "two-column matrix, one row per point, or as `x` and `y` vectors.")
      }
      stop_pair(call, "`y` is missing: give both coordinate vectors, `x` and `y`, or ",
                "one two-column matrix, data frame or list with `x` and `y` as `x`.")
    }
    check_numeric(call, x, "x")
    check_numeric(call, y, "y")
    xy <- list(x = x, y = y, names = vector_names(x, y))
  }
  xy$n <- length(xy$x)
  if (length(xy$y) != xy$n) {
    stop_pair(call, sprintf("`x` and `y` must have the same length, but `x` has %.0f ",
                            xy$n), sprintf("and `y` %.0f.", length(xy$y)))
  }
  xy
}

# The sizes for the points `xy` read from `points`: the user's argument
# `arg` or, when it is missing, the pattern's numeric marks. One size or n.
point_sizes <- function(call, size, size_missing, xy, points, arg) {
  if (!size_missing) size <- forced(call, size, xy, arg)
  if (size_missing) {
    if (is.null(xy$marks)) {
      stop_pair(call, sprintf("`%s` is missing: give one size per point, or one for all.", arg),
                if (has_class(points, "ppp") && !is.data.frame(xy$columns))
                  " The point pattern has no numeric marks to use instead.",
                column_hint(xy, arg))
    }
    size <- xy$marks
    what <- "the pattern's marks"
  } else if (is.character(size) && !is.null(xy$columns)) {
    size <- column_sizes(call, size, xy, arg)
    what <- sprintf("`%s`", arg)
  } else if (is.character(size) && length(size) == 1L) {
    stop_pair(call, sprintf("`%s` is %s, but the points have no columns to ", arg,
                            if (is.na(size)) "NA_character_"
                            else paste("the string", shown_string(size))),
              "take sizes from; give the sizes as numbers",
              if (has_class(points, "ppp") && !is.null(xy$marks)) {
                sprintf(", or leave `%s` out: the pattern's numeric marks are then the sizes", arg)
              }, ".")
  } else {
    check_numeric(call, size, arg)
    what <- sprintf("`%s`", arg)
  }
  # A single size is recycled later, once the memory check has passed.
  if (length(size) != 1L && length(size) != xy$n) {
    stop_pair(call, sprintf("%s must have length 1 or %.0f (one per point), not %.0f.",
                            what, xy$n, length(size)))
  }
  size
}

# The sizes in the column that the string `size` names.
column_sizes <- function(call, size, xy, arg) {
  cols <- names(xy$columns)
  have <- if (length(cols)) {
    sprintf("its %ss are %s.", xy$column_word, paste0("`", cols, "`", collapse = ", "))
  } else sprintf("it has no %ss.", xy$column_word)
  of <- sprintf("%s of `%s`", xy$column_word, xy$column_owner)
  if (length(size) != 1L) {
    stop_pair(call, sprintf("`%s` is %d strings: name one %s, or give numbers; ", arg,
                            length(size), of), have)
  }
  if (is.na(size) || !size %in% cols) {
    stop_pair(call, sprintf("`%s = %s` names no %s; ", arg, shown_string(size), of), have)
  }
  # A name two columns share would silently take the first of them.
  if (sum(cols == size) > 1L) {
    stop_pair(call, sprintf("`%s = \"%s\"` names %d %ss of `%s`; give them distinct names, ",
                            arg, size, sum(cols == size), xy$column_word, xy$column_owner),
              "or give the sizes as numbers.")
  }
  v <- .subset2(xy$columns, size)
  check_column(call, v, paste0(xy$column_owner, xy$column_access, size))
  v
}

# For a missing size: the numeric columns that could give it, if any.
column_hint <- function(xy, arg) {
  if (is.null(xy$columns)) return(NULL)
  cols <- setdiff(names(xy$columns), xy$coordinate_columns)
  num <- cols[vapply(cols, function(k) is.numeric(.subset2(xy$columns, k)), NA)]
  if (!length(num)) {
    return(if (identical(xy$column_word, "mark column"))
      " The point pattern's marks have no numeric column to use instead.")
  }
  sprintf(" Or name the %s of `%s` to take them from, as in `%s = \"%s\"` (numeric %ss: %s).",
          xy$column_word, xy$column_owner, arg, num[1L], xy$column_word,
          paste0("`", num, "`", collapse = ", "))
}

# A string as a call would show it: quoted, or NA.
shown_string <- function(s) encodeString(s, quote = "\"")

# The value of the size argument `arg`, forced here so that a bare name
# that is no object, as in `size = dbh` for a column dbh, is told how to
# name the column. Any other error is the user's own code's, and is passed
# on as it came, but for a call that is only tryCatch()'s frame (as for
# stop() at the top of the argument): the user's call is the one that failed.
forced <- function(call, size, xy, arg) {
  tryCatch(size, error = function(e) {
    name <- user_argument(call, arg)
    if (!is.symbol(name) ||
        !identical(conditionMessage(e),
                   gettextf("object '%s' not found", as.character(name), domain = "R"))) {
      at <- conditionCall(e)
      if (is.call(at) && identical(at[[1L]], as.name("doTryCatch"))) e$call <- call
      stop(e)
    }
    unquoted_name(call, as.character(name), xy, arg)
  })
}

unquoted_name <- function(call, name, xy, arg) {
  quoted <- sprintf("`%s = \"%s\"`", arg, name)
  cols <- names(xy$columns)
  stop_pair(call, sprintf("`%s = %s`: object '%s' not found. ", arg, name, name),
            if (name %in% cols) {
              sprintf("`%s` is a %s of `%s`: quote its name, %s.", name, xy$column_word,
                      xy$column_owner, quoted)
            } else if (!is.null(xy$columns)) {
              sprintf("To take the sizes from a %s of `%s`, quote its name, as in %s; %s",
                      xy$column_word, xy$column_owner, quoted,
                      if (length(cols)) sprintf("its %ss are %s.", xy$column_word,
                                                paste0("`", cols, "`", collapse = ", "))
                      else sprintf("it has no %ss.", xy$column_word))
            } else if (!is.null(xy$marks)) {
              sprintf(paste("Give the sizes as numbers, or leave `%s` out: the pattern's numeric",
                            "marks are then the sizes."), arg)
            } else {
              sprintf(paste("Give the sizes as numbers, or, for points with columns, the name of",
                            "one in quotes, as in %s."), quoted)
            })
}

# How to name the second argument, given by position after an object that
# holds both coordinates: the user's call with it named `size` (when size is
# missing) and, for the functions with a radius, `radius` (when that is
# missing and the argument is one number, as in spatstat's closepairs(X, 5)).
# Each is shown where the call reads well, else as a general hint.
second_by_name <- function(call, y, size_missing) {
  f <- called_function(call)
  matched <- if (!is.null(f)) tryCatch(match.call(f, call), error = function(e) NULL)
  meant <- c(if (!is.null(matched) && "radius" %in% names(formals(f)) &&
                 !"radius" %in% names(matched) && is.numeric(y) && length(y) == 1L) "radius",
             if (size_missing) "size")
  if (!length(meant)) return(NULL)
  what <- c(radius = "the radius", size = "the sizes")
  fixed <- vapply(meant, function(arg) {
    if (is.null(matched)) return(NA_character_)
    mc <- matched
    names(mc)[names(mc) == "y"] <- arg
    names(mc)[names(mc) == "x"] <- ""
    text <- deparse(mc, width.cutoff = 500L)
    if (length(text) == 1L && nchar(text) <= 80L) text else NA_character_
  }, "")
  shown <- ifelse(is.na(fixed), sprintf("`%s = ...`", meant), fixed)
  if (length(meant) == 1L) {
    return(sprintf(" If the second argument is %s, name it: %s.", what[[meant]], shown))
  }
  sprintf(" If the second argument is %s, name it: %s; if it is %s: %s.",
          what[[meant[1L]]], shown[1L], what[[meant[2L]]], shown[2L])
}

# The exported function a call calls, when the call says which: by its name
# (with or without vembrale::) or, from do.call(), the function itself.
called_function <- function(call) {
  f <- call[[1L]]
  if (is.call(f) && length(f) == 3L &&
      (identical(f[[1L]], quote(`::`)) || identical(f[[1L]], quote(`:::`)))) {
    f <- f[[3L]]
  }
  if (is.function(f)) return(f)
  exported <- c("lspairdist", "lspairdistla", "lspaircross", "lspaircrossla", "lspairnear",
                "lspairnearla")
  if (is.symbol(f) && as.character(f) %in% exported) {
    return(get(as.character(f), envir = environment(called_function), inherits = FALSE))
  }
  NULL
}

# The expression the user gave for argument `arg` in `call`, or NULL.
user_argument <- function(call, arg) {
  f <- called_function(call)
  if (is.null(f)) return(NULL)
  mc <- tryCatch(match.call(f, call), error = function(e) NULL)
  if (is.null(mc) || !arg %in% names(mc)) NULL else mc[[arg]]
}

# Whether x holds both coordinates: anything but a plain vector, or a
# one-column matrix, of numbers. An S4 object is asked first, and only what
# is_spatial() asks: is.matrix(), like every internal generic, would look
# its class up.
holds_both <- function(x) {
  if (isS4(x)) return(is_spatial(x))
  (is.list(x) && !inherits(x, "POSIXlt")) || (is.matrix(x) && ncol(x) != 1L)
}

# inherits(), except that an S4 object whose class's package is not loaded
# inherits nothing here: looking its class up would load and attach that
# package (sp, for an sp object read back with readRDS()). So would the
# internal generics (length(), dim(), is.matrix() ...), which an sp object
# therefore never meets before its slots are read.
has_class <- function(x, what) {
  if (isS4(x) && !class_loaded(x)) return(FALSE)
  inherits(x, what)
}

class_loaded <- function(x) {
  pkg <- attr(class(x), "package")
  is.character(pkg) && length(pkg) == 1L && !is.na(pkg) && isNamespaceLoaded(pkg)
}

# The coordinates held in x, the user's argument `arg`, as named in errors:
# list(x, y, names), with, for a pattern with numeric marks, `marks`, and,
# for objects with columns that `size` may name, what with_columns() adds.
split_coordinates <- function(call, x, arg = "x") {
  if (is_spatial(x)) return(spatial_coordinates(call, x, arg))
  if (has_class(x, "ppp")) {
    if (ppp_in_degrees(x)) {
      stop_unprojected(call, arg, "longlat", sprintf(paste0(
        "sf::st_transform(sf::st_as_sf(as.data.frame(%s), coords = c(\"x\", \"y\"), ",
        "crs = 4326), crs)"), arg))
    }
    m <- x[["marks"]]
    ok <- is.numeric(m) && is.null(dim(m)) && !is.factor(m)
    if (ok) check_numeric(call, m, paste0(arg, "$marks"))
    out <- coordinate_pair(call, x, "the point pattern", arg)
    out$marks <- if (ok) m
    if (is.data.frame(m)) out <- with_columns(out, m, "mark column", arg, "$marks$")
    return(out)
  }
  if (is.matrix(x)) {
    if (ncol(x) != 2L) {
      stop_pair(call, sprintf("`%s` is a matrix with %d columns; a matrix of points ", arg, ncol(x)),
                "must have two, the first and second coordinates.")
    }
    if (!is.numeric(x) && !is.logical(x)) {
      stop_pair(call, sprintf("`%s` must be a numeric matrix, not one of type %s.", arg, typeof(x)))
    }
    check_numeric(call, x, arg)
    return(list(x = x[, 1L], y = x[, 2L], names = row_labels(rownames(x), nrow(x))))
  }
  if (is.data.frame(x)) {
    cols <- if (all(c("x", "y") %in% names(x))) c("x", "y")
            else if (all(c("X", "Y") %in% names(x))) c("X", "Y")
            else if (ncol(x) == 2L) names(x)
    if (is.null(cols) && ncol(x) != 2L) {
      stop_pair(call, sprintf("`%s` is a data frame with columns %s; it needs columns ", arg,
                              paste0("`", names(x), "`", collapse = ", ")),
                "named `x` and `y` (or `X` and `Y`), or exactly two columns.")
    }
    check_column_names(call, x, cols, arg)
    out <- list(x = x[[cols[1L]]], y = x[[cols[2L]]])
    check_column(call, out$x, paste0(arg, "$", cols[1L]))
    check_column(call, out$y, paste0(arg, "$", cols[2L]))
    # Automatic row names (1..n, stored compactly) are not labels.
    out$names <- if (.row_names_info(x) > 0L) row_labels(row.names(x), nrow(x))
    return(with_columns(out, x, "column", arg, "$", cols))
  }
  stop_other_pattern(call, x, arg)
  with_columns(coordinate_pair(call, x, "the list", arg), x, "component", arg, "$", c("x", "y"))
}

# Whether a spatstat pattern's unit of length is the degree, as in
# longitude/latitude: its window's unitname, read without spatstat.
ppp_in_degrees <- function(x) {
  u <- x[["window"]]
  u <- if (is.list(u)) u[["units"]]
  names <- if (is.list(u)) unlist(u[c("singular", "plural")], use.names = FALSE)
  is.character(names) &&
    any(grepl("^(decimal )?deg(ree)?s?$", trimws(names), ignore.case = TRUE, perl = TRUE))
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

stop_other_pattern <- function(call, x, arg) {
  for (k in names(other_patterns)) {
    if (has_class(x, k)) {
      stop_pair(call, sprintf("`%s` is ", arg), gsub("%s", arg, other_patterns[[k]], fixed = TRUE),
                ".")
    }
  }
}

# The columns of `arg` that a size may name, and how errors name them: a
# column `k` as "<column_word> of `arg`" and its values as arg<access>k.
with_columns <- function(out, columns, column_word, arg, access, coordinate_columns = NULL) {
  c(out, list(columns = columns, column_word = column_word, column_owner = arg,
              column_access = access, coordinate_columns = coordinate_columns))
}

# Stops unless the coordinate columns `cols` of the data frame x can be told
# apart by name: neither NA nor empty, and each the name of one column only.
# Otherwise x[[name]] would read one column for both, or none.
check_column_names <- function(call, x, cols, arg) {
  nm <- names(x)
  if (is.null(nm)) nm <- cols <- rep(NA_character_, ncol(x))
  shown <- ifelse(is.na(cols), "NA", sprintf("\"%s\"", cols))
  if (any(is.na(cols) | !nzchar(cols))) {
    what <- sprintf("columns named %s, a missing or empty name", paste(shown, collapse = " and "))
  } else {
    twice <- which(vapply(cols, function(k) sum(nm == k, na.rm = TRUE) > 1L, logical(1)))
    if (!length(twice)) return(invisible())
    k <- twice[[1L]]
    what <- sprintf("%d columns named %s", sum(nm == cols[k], na.rm = TRUE), shown[k])
  }
  stop_pair(call, sprintf("`%s` is a data frame with %s, so its coordinate columns cannot ", arg, what),
            "be told apart. Give the two coordinate columns distinct names, such as x and y.")
}

# Components x and y of a list-like object.
coordinate_pair <- function(call, x, what, arg = "x") {
  if (!all(c("x", "y") %in% names(x))) {
    stop_pair(call, sprintf("`%s` is %s without components `x` and `y`", arg, describe(x)),
              if (length(names(x))) sprintf(" (it has %s)", paste0("`", names(x), "`", collapse = ", ")),
              ".")
  }
  # x[["x"]] would silently read the first of two components named x.
  twice <- intersect(c("x", "y"), names(x)[duplicated(names(x))])
  if (length(twice)) {
    stop_pair(call, sprintf("`%s` is %s with %s components named `%s`; give it one `x` and one `y`.",
                            arg, describe(x), paste(sum(names(x) == twice[1L])), twice[1L]))
  }
  check_numeric(call, x[["x"]], paste0(arg, "$x"))
  check_numeric(call, x[["y"]], paste0(arg, "$y"))
  list(x = x[["x"]], y = x[["y"]], names = vector_names(x[["x"]], x[["y"]]))
}

# check_numeric() for a column of a data frame, which may itself be a matrix:
# its values are then not one per row.
check_column <- function(call, v, arg) {
  d <- dim(v)
  if (length(d) >= 2L && prod(d[-1L]) != 1) {
    stop_pair(call, sprintf("`%s` is a matrix column (%s); a column must hold one number per ",
                            arg, paste(d, collapse = " x ")),
              sprintf("row. Take one of its columns, as in %s[, 1], or give the two coordinates ",
                      arg),
              "as two columns.")
  }
  check_numeric(call, v, arg)
}

# Stops unless v holds numbers R reads as their stored bits: double, integer
# or logical. A classed vector passes where its value is what it stores
# (Date, POSIXct, difftime, units); as_double() drops the class.
check_numeric <- function(call, v, arg) {
  plain <- (is.double(v) || is.integer(v) || is.logical(v)) && !has_class(v, "factor")
  if (plain && !is.object(v)) return(invisible())
  if (plain) return(check_classed(call, v, arg))
  stop_pair(call, sprintf("`%s` must be a numeric vector (double, integer or logical), not %s.",
                          arg, describe(v)),
            if (has_class(v, "POSIXlt")) {
              sprintf(" Pass as.numeric(%s), its seconds since 1970, if those are meant.", arg)
            })
}

# A classed number whose value is not its stored bits: bit64's integer64
# holds 64-bit integers in a double's bits, and any class may have its own
# as.double() method. Such a vector is taken when as.double() gives those bits,
# or, for integer64, when every value converts exactly; otherwise the call stops.
check_classed <- function(call, v, arg) {
  if (has_class(v, "integer64")) {
    if (!requireNamespace("bit64", quietly = TRUE)) {
      stop_pair(call, sprintf("`%s` is an integer64 vector, and bit64 is not installed to read ", arg),
                "it. Install bit64, or pass the values as doubles.")
    }
    # Exact where converting back gives the same 8 bytes.
    back <- bit64::as.integer64(suppressWarnings(as.double(v)))
    differ <- writeBin(as.vector(unclass(back)), raw()) != writeBin(as.vector(unclass(v)), raw())
    inexact <- colSums(matrix(differ, 8L)) > 0
    if (!any(inexact)) return(invisible())
    stop_pair(call, sprintf("`%s` is an integer64 vector with values that no double holds exactly, ", arg),
              sprintf("such as %s. Convert it with as.double() if the rounding is acceptable.",
                      as.character(v[which(inexact)[1L]])))
  }
  d <- tryCatch(as.double(v), error = function(e) NULL)
  if (is.double(d) && identical(d, as.double(unclass(v)), num.eq = FALSE)) return(invisible())
  stop_pair(call, sprintf("`%s` is of class \"%s\", whose values are not the numbers it stores. ",
                          arg, class(v)[1L]),
            "Convert it to plain numbers first, with as.double() or the class's own method.")
}

describe <- function(v) {
  if (is.null(v)) "NULL"
  else if (isS4(v)) sprintf("an S4 object of class \"%s\"", class(v)[1L])
  else if (is.factor(v)) "a factor"
  else if (inherits(v, "POSIXlt")) "a POSIXlt date-time (a list of its fields)"
  else if (inherits(v, "ppp")) "a point pattern"
  else if (is.data.frame(v)) "a data frame"
  else if (is.matrix(v)) sprintf("a matrix of type %s", typeof(v))
  else if (is.array(v) && length(dim(v)) > 2L) {
    sprintf("an array of type %s with %d dimensions", typeof(v), length(dim(v)))
  }
  else if (is.list(v)) "a list"
  else paste0("of type ", typeof(v))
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

# A classed vector goes through as.double(), which gives an integer64's
# values rather than its bits. bit64 warns of lost precision for every value
# past 2^53, exact or not; check_classed() has refused the inexact ones.
as_double <- function(v) {
  if (is.double(v) && !is.object(v)) v
  else if (has_class(v, "integer64")) suppressWarnings(as.double(v))
  else as.double(v)
}

stop_pair <- function(call, ...) {
  stop(structure(class = c("vembrale_error", "error", "condition"),
                 list(message = paste0(...), call = call)))
}
