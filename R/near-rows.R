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
  pieces <- take_pieces(box)
  if (length(pieces) < 2L) return(if (length(pieces)) pieces[[1L]] else no_rows())
  rows <- list()
  for (k in names(pieces[[1L]])) {
    rows[[k]] <- unlist(lapply(pieces, `[[`, k), use.names = FALSE)
    for (b in seq_along(pieces)) pieces[[b]][k] <- list(NULL)
  }
  rows
}

# Pieces of runs of i (list(ri, rn, and columns such as j, lsd, eud)), whose
# runs may interleave (from strips of cells, or batches of queries; each i in
# one run only), as one piece in order of i. Each column is written once,
# into its place, and let go from the pieces once placed; pieces that come
# in order of i are bound as they are.
merge_pieces <- function(box) {
  pieces <- take_pieces(box)
  if (!length(pieces)) return(no_rows())
  ri <- lapply(pieces, `[[`, "ri")
  if (in_order(ri)) {
    box$value <- pieces
    rm(pieces, ri)
    return(bind_pieces(box))
  }
  rn <- lapply(pieces, `[[`, "rn")
  runs <- lengths(ri)
  all_ri <- unlist(ri, use.names = FALSE)
  all_rn <- unlist(rn, use.names = FALSE)
  o <- order(all_ri, method = "radix")
  # Each run's first row in the result, then each piece's rows' places.
  at <- integer(length(o))
  at[o] <- cumsum(c(1L, all_rn[o][-length(o)]))
  last <- cumsum(runs)
  places <- lapply(seq_along(pieces), function(b) {
    k <- seq.int(last[b] - runs[b] + 1L, length.out = runs[b])
    sequence(all_rn[k], from = at[k])
  })
  rm(at)
  rows <- list(ri = all_ri[o], rn = all_rn[o])
  total <- sum(all_rn)
  for (k in setdiff(names(pieces[[1L]]), c("ri", "rn"))) {
    col <- vector(typeof(pieces[[1L]][[k]]), total)
    for (b in seq_along(pieces)) {
      col[places[[b]]] <- pieces[[b]][[k]]
      pieces[[b]][k] <- list(NULL)
    }
    rows[[k]] <- col
  }
  rows
}

# Whether runs of i, a piece's each, follow each other in order of i.
in_order <- function(ri) {
  n <- lengths(ri)
  if (any(n == 0L)) return(FALSE)
  first <- vapply(ri, `[[`, 0L, 1L)
  last <- vapply(seq_along(ri), function(b) ri[[b]][n[b]], 0L)
  all(first[-1L] > last[-length(last)]) && !any(vapply(ri, is.unsorted, NA))
}

# The pieces in `box`, taken out of it, less those without rows.
take_pieces <- function(box) {
  pieces <- box$value
  rm("value", envir = box)
  pieces[vapply(pieces, function(b) length(b$j) > 0L, NA)]
}

# Rows' i as runs (ri, rn), for i whose equal values come together.
query_runs <- function(i) {
  n <- length(i)
  if (!n) return(list(ri = integer(), rn = integer()))
  e <- which(c(i[-1L] != i[-n], TRUE))
  list(ri = i[e], rn = diff(c(0L, e)))
}

# A strip's rows with its numbers of grid points (j) and of queries (ri)
# turned into indices of the grid and query sets, `ids` and `qids` (each
# NULL where the strip's numbers are already those), less the queries that
# have no rows (for one set, the strip's points outside its cells).
strip_indices <- function(rows, ids, qids) {
  if (!is.null(rows$ri) && !is.null(qids)) {
    keep <- which(rows$rn > 0L)
    rows$ri <- qids[rows$ri[keep]]
    rows$rn <- rows$rn[keep]
  }
  if (!is.null(ids)) rows$j <- ids[rows$j]
  rows
}

# The lsd of rows (i, j, eud) of queries with half-extents hq and grid points
# with hg, as the dense cell has it: the sum of half-extents with the larger
# index first (for one set), whose order shows only where both are NaN (the
# payload of the first). Where the rows are more than `most`, in pieces, so
# that no temporary is as long as the rows.
rows_lsd <- function(rows, hq, hg, one_set, most = lsd_rows()) {
  n <- length(rows$j)
  if (n <= most) return(rows_lsd_part(rows$i, rows$j, rows$eud, hq, hg, one_set))
  step <- min(2^20, most)
  lsd <- numeric(n)
  for (lo in seq(1, n, by = step)) {
    at <- lo:min(n, lo + step - 1)
    lsd[at] <- rows_lsd_part(rows$i[at], rows$j[at], rows$eud[at], hq, hg, one_set)
  }
  lsd
}

# Rows whose lsd is made whole, at most: two temporaries of 32 MiB. The
# pieces' copies of the columns cost more than they save below that, as they
# come at the call's peak, where an allocation may cost a full collection
# (10^5 points, k = 16: 475 MB allocated a call, against 517 in pieces of
# 2^20). (The option is for tests, which need pieces.)
lsd_rows <- function() getOption("vembrale.lsd_rows", 2^22)

# The lsd of rows i, j at distance d.
rows_lsd_part <- function(i, j, d, hq, hg, one_set) {
  v <- (hg[j] + hq[i]) * d
  if (one_set && anyNA(v)) {
    s <- which(is.na(v))
    hj <- hg[j[s]]
    hi <- hq[i[s]]
    swap <- which(j[s] < i[s] & is.na(hj) & is.na(hi))
    v[s[swap]] <- (hi[swap] + hj[swap]) * d[s[swap]]
  }
  v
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
