# What a call that failed probably meant, read from the user's call: the
# second argument by position that was meant by name, a column's name
# without quotes, a column that could give the missing sizes.

# The value of the size argument `arg`, forced here so that a bare name
# that is no object, as in `size = dbh` for a column dbh, is told how to
# name the column. Any other error is the user's own code's, and is passed
# on as it came, but for a call that is only tryCatch()'s frame (as for
# stop() at the top of the argument): the user's call is the one that failed.
forced <- function(size, xy, arg, call) {
  tryCatch(size, error = function(e) {
    name <- user_argument(call, arg)
    if (!is.symbol(name) ||
        !identical(conditionMessage(e),
                   gettextf("object '%s' not found", as.character(name), domain = "R"))) {
      at <- conditionCall(e)
      if (is.call(at) && identical(at[[1L]], as.name("doTryCatch"))) e$call <- call
      stop(e)
    }
    stop_unquoted_name(as.character(name), xy, arg, call)
  })
}

stop_unquoted_name <- function(name, xy, arg, call) {
  quoted <- sprintf("`%s = \"%s\"`", arg, name)
  columns <- xy$columns
  cols <- names(columns$values)
  stop_vembrale(paste0(
    sprintf("`%s = %s`: object '%s' not found. ", arg, name, name),
    if (name %in% cols) {
      sprintf("`%s` is a %s of `%s`: quote its name, %s.", name, columns$word, columns$owner,
              quoted)
    } else if (!is.null(columns)) {
      sprintf("To take the sizes from a %s of `%s`, quote its name, as in %s; %s",
              columns$word, columns$owner, quoted,
              if (length(cols)) sprintf("its %ss are %s.", columns$word,
                                        paste0("`", cols, "`", collapse = ", "))
              else sprintf("it has no %ss.", columns$word))
    } else if (!is.null(xy$marks)) {
      sprintf(paste("Give the sizes as numbers, or leave `%s` out: the pattern's numeric",
                    "marks are then the sizes."), arg)
    } else {
      sprintf(paste("Give the sizes as numbers, or, for points with columns, the name of",
                    "one in quotes, as in %s."), quoted)
    }), call = call)
}

# For a missing size: the numeric columns of `columns` that could give it,
# if any.
column_hint <- function(columns, arg) {
  if (is.null(columns)) return(NULL)
  cols <- setdiff(names(columns$values), columns$coordinates)
  num <- cols[vapply(cols, function(k) is.numeric(.subset2(columns$values, k)), NA)]
  if (!length(num)) {
    return(if (identical(columns$word, "mark column"))
      " The point pattern's marks have no numeric column to use instead.")
  }
  sprintf(" Or name the %s of `%s` to take them from, as in `%s = \"%s\"` (numeric %ss: %s).",
          columns$word, columns$owner, arg, num[1L], columns$word,
          paste0("`", num, "`", collapse = ", "))
}

# A string as a call would show it: quoted, or NA.
shown_string <- function(s) encodeString(s, quote = "\"")

# How to name the second argument, given by position after an object that
# holds both coordinates: the user's call with it named `size` (when size is
# missing) and, for the functions with a radius, `radius` (when that is
# missing and the argument is one number, as in spatstat's closepairs(X, 5))
# and `k` (when neither is given and the number is a whole one, as in
# nnwhich(X, k = 5)). Each is shown where the call reads well, else as a
# general hint.
second_by_name <- function(call, y, size_missing) {
  f <- called_function(call)
  matched <- if (!is.null(f)) tryCatch(match.call(f, call), error = function(e) NULL)
  one <- is.numeric(y) && length(y) == 1L
  free <- function(arg) {
    !is.null(matched) && arg %in% names(formals(f)) && !arg %in% names(matched)
  }
  meant <- c(if (one && free("radius")) "radius",
             if (size_missing) "size",
             if (one && !is.object(y) && free("radius") && free("k") && is.finite(y) &&
                 y >= 1 && y == round(y)) "k")
  if (!length(meant)) return(NULL)
  what <- c(radius = "the radius", size = "the sizes", k = "the number of neighbours per point")
  fixed <- vapply(meant, function(arg) {
    if (is.null(matched)) return(NA_character_)
    mc <- matched
    names(mc)[names(mc) == "y"] <- arg
    names(mc)[names(mc) == "x"] <- ""
    text <- deparse(mc, width.cutoff = 500L)
    if (length(text) == 1L && nchar(text) <= 80L) text else NA_character_
  }, "")
  shown <- ifelse(is.na(fixed), sprintf("`%s = ...`", meant), fixed)
  others <- if (length(meant) > 1L) {
    paste0("; if it is ", what[meant[-1L]], ": ", shown[-1L], collapse = "")
  }
  paste0(" If the second argument is ", what[[meant[1L]]], ", name it: ", shown[1L], others, ".")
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
