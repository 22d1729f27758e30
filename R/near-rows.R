# Rows of a radius search: pieces bound in order, indices into the points
# that can pair turned into the user's, and the data frame.

# `pieces` (or a plan) in an environment of their own, so that the function
# that takes them out holds the only reference and can let them go.
held <- function(value) {
  box <- new.env(parent = emptyenv())
  box$value <- value
  box
}

# Rows travel and are bound as pieces, list(ri, rn, j, lsd, eud): the rows'
# i as runs (ri[k] repeated rn[k] times, ri increasing), then the columns;
# or, where they come in no order of i, list(i, j, lsd, eud).

# The pieces in `box` (each after the one before) as one piece. Each column
# of the pieces is let go once bound, so the rows are held about once and a
# column more at most.
bind_pieces <- function(box) {
  pieces <- box$value
  rm("value", envir = box)
  pieces <- pieces[vapply(pieces, function(b) length(b$j) > 0L, NA)]
  if (!length(pieces)) return(no_rows())
  if (length(pieces) == 1L) return(pieces[[1L]])
  rows <- list()
  for (k in names(pieces[[1L]])) {
    rows[[k]] <- unlist(lapply(pieces, `[[`, k), use.names = FALSE)
    for (b in seq_along(pieces)) pieces[[b]][k] <- list(NULL)
  }
  rows
}

no_rows <- function() list(ri = integer(), rn = integer(), j = integer(), lsd = numeric(),
                           eud = numeric())

# The rows as the user's data frame (i, j, lsd, eud): i and j turned from
# indices into the points that can pair (`pi`, `pj`: their indices in the
# user's sets, NULL where all can pair) into the user's.
near_frame <- function(rows, pi, pj) {
  i <- if (is.null(rows$i)) rep.int(if (is.null(pi)) rows$ri else pi[rows$ri], rows$rn)
       else if (is.null(pi)) rows$i else pi[rows$i]
  out <- list(i = i, j = if (is.null(pj)) rows$j else pj[rows$j],
              lsd = rows$lsd, eud = rows$eud)
  structure(out, class = "data.frame", row.names = .set_row_names(length(out$j)))
}
