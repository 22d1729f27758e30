# Rows of a radius search: pieces bound in order, indices into the points
# that can pair turned into the user's, and the data frame.

# `pieces` (or a plan) in an environment of their own, so that the function
# that takes them out holds the only reference and can let them go.
held <- function(pieces) {
  box <- new.env(parent = emptyenv())
  box$pieces <- pieces
  box
}

# The pieces in `box` (rows in order, each piece after the one before) as one
# list(i, j, lsd, eud). Each column of the pieces is let go once bound, so
# the rows are held about once and a column more at most.
bind_pieces <- function(box) {
  pieces <- box$pieces
  rm("pieces", envir = box)
  pieces <- pieces[vapply(pieces, function(b) length(b$i) > 0L, NA)]
  if (!length(pieces)) return(no_rows())
  if (length(pieces) == 1L) return(pieces[[1L]])
  rows <- no_rows()
  for (k in names(rows)) {
    rows[[k]] <- unlist(lapply(pieces, `[[`, k), use.names = FALSE)
    for (b in seq_along(pieces)) pieces[[b]][k] <- list(NULL)
  }
  rows
}

no_rows <- function() list(i = integer(), j = integer(), lsd = numeric(), eud = numeric())

# The rows as the user's data frame: i and j turned from indices into the
# points that can pair (`pi`, `pj`: their indices in the user's sets) into
# the user's.
near_frame <- function(rows, pi, pj) {
  if (!is.null(pi)) rows$i <- pi[rows$i]
  if (!is.null(pj)) rows$j <- pj[rows$j]
  structure(rows, class = "data.frame", row.names = .set_row_names(length(rows$i)))
}
