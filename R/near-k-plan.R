# The grid of a k-nearest search, built once. The grid set's points with
# finite coordinates are sorted by the cell of a square grid they fall in,
# cells of a side that holds about 0.4k points where they are spread evenly.
# A query searches the (2R + 1) x (2R + 1) cells around its own, R = 1 first:
# every point within G of it, G its distance to the edge of those cells (Inf
# on a side with no cell beyond it), is then among its candidates, so where
# at least k candidates lie within G, its k nearest are certainly theirs.
# Else R grows. Which cells are searched decides only the work, never a row.

# Points per cell, were the points spread evenly over their box, for k: a
# query then meets about 3.6k candidates at R = 1, of which about 1.8k lie
# within G. (Timed at 1e5 uniform points, k = 1 to 16: 0.3k to 0.5k per cell
# took alike, 0.8k up to 1.4 times as long; fewer candidates settle fewer
# queries at R = 1.)
cell_points <- function(k) max(1, 0.4 * k)

# Times the cells may be cut finer. A cut takes the crowded points to be
# spread over their cells; where they fill a corner of one (a far outlier
# stretches the box), it takes a few (5,000 points in a unit square and one
# at 10^6: 4 cuts).
cell_cuts <- 8L

# Cells along an axis at most: cell indices up to 2^26 carry a rounding
# error far below the margin of 2^-16 cells that G keeps (see ring_bound()).
axis_cells <- 2^26

# The grid for grid points g (list(x, y, h): every point that can pair, in
# order of index) and k, on the finite points `fin` (NULL: all of them, less
# those that thin_places() lets go). Returns list(x, y, h, o, key, first,
# nx, ny, x0, y0, wh, crowd, n, n_inf, nf, all, all_o): the finite points kept,
# sorted by cell (o: each sorted place's index in g), their cell keys column
# by column, `first` (a table of each cell's first place, or NULL where the
# cells are too many: they are then found by key), the grid's size, origin
# and half the cell side on halved coordinates, the counts of g's points, of
# those at an infinite coordinate and of the finite kept, and `all`, the
# points of g kept, in order of index (all_o: their indices in g; NULL where
# all are kept), for the queries that search every point, and `crowd`, the
# points in a kept point's cell, itself included, on average over them.
plan_nearest <- function(g, k, fin = NULL) {
  finite <- is.finite(g$x) & is.finite(g$y)
  out <- list(all = g, n = length(g$x), n_inf = sum(!finite))
  if (is.null(fin)) {
    fin <- which(finite)
  } else {
    keep <- sort(c(fin, which(!finite)))
    out$all <- lapply(g, `[`, keep)
    out$all_o <- keep
  }
  out$nf <- length(fin)
  if (length(fin) < 2L) return(c(out, list(nx = 0, ny = 0)))
  # The finite points' coordinates (no copy where all are finite).
  every <- length(fin) == length(g$x)
  gx <- if (every) g$x else g$x[fin]
  gy <- if (every) g$y else g$y[fin]
  hx <- gx * 0.5
  hy <- gy * 0.5
  x0 <- min(hx)
  y0 <- min(hy)
  sx <- max(hx) - x0
  sy <- max(hy) - y0
  nf <- length(fin)
  floor_wh <- max(sx / axis_cells, sy / axis_cells)
  wh <- cell_half(sx, sy, cell_points(k) / nf, floor_wh)
  # The keys are made anew after each change of wh, at most cell_cuts times.
  for (cut in 0:cell_cuts) {
    cx <- floor((hx - x0) / wh)
    cy <- floor((hy - y0) / wh)
    nx <- max(cx) + 1
    ny <- max(cy) + 1
    # Clustered points crowd cells sized for the box: the cells are cut
    # finer until a point's cell holds about the points wanted (on average
    # over the points, sum(c^2) / sum(c)), as long as a cell can be narrower.
    # Each point's cell, from 1: its key where a table of the cells fits.
    table <- nx * ny <= table_cells(nf)
    if (table) {
      key <- as.integer(cx) * as.integer(ny) + as.integer(cy)
      cell <- key + 1L
    } else {
      key <- cx * ny + cy
      cell <- match(key, unique(key))
    }
    held <- tabulate(cell, if (table) nx * ny else max(cell))
    crowd <- sum(as.double(held)^2) / nf
    if (cut == cell_cuts || crowd <= 2 * cell_points(k) || wh <= floor_wh) break
    wh <- max(wh * sqrt(cell_points(k) / crowd), floor_wh)
  }
  # Only cells that hold many are looked at: a few points at one place cost
  # the search little, less than sorting all the fuller cells of uniform
  # points would (at 1e6 points, k = 1, 8% of cells hold more than k + 1).
  busy <- max(k + 1, 32)
  if (is.null(out$all_o) && any(held > busy)) {
    # A place's members stay in one cell: the grid is planned anew, once,
    # for the points left.
    drop <- thin_places(g, fin, key, which(held[cell] > busy), k)
    if (length(drop)) return(plan_nearest(g, k, fin[-drop]))
  }
  rm(cx, cy, hx, hy, cell)
  o <- order(key, method = "radix")
  key <- key[o]
  # first[c + 1]: the first sorted place of cell key c, or of the next cell
  # that holds a point.
  first <- if (table) cumsum(c(1L, held))
  c(out, list(x = gx[o], y = gy[o], h = if (every) g$h[o] else g$h[fin][o], o = fin[o], key = key,
              first = first, nx = nx, ny = ny, x0 = x0, y0 = y0, wh = wh, crowd = crowd))
}

# Half the side of a cell, on halved coordinates, for a box of half-sides sx
# and sy: the box's area (or length, where the points are on a line) shared
# among cells of `want` of its points, but no less than floor_wh.
cell_half <- function(sx, sy, want, floor_wh) {
  wh <- if (sx > 0 && sy > 0) sqrt(sx) * sqrt(sy) * sqrt(want) else max(sx, sy) * want
  wh <- max(wh, floor_wh)
  if (!(wh > 0)) 1 else wh
}

# Points at one place are at one distance from any query, so only the k + 1
# of smallest index can be among its k nearest (k of them for a query at
# that place, which is one of them itself). Returns the places in fin of the
# others, looked for in the cells (key) of places `busy`, which hold more
# than k + 1 points each. Compared on the coordinates themselves: halves of two
# subnormals can be equal. A place split in two (0 and -0 sort apart) keeps
# more points than it needs, never fewer.
thin_places <- function(g, fin, key, busy, k) {
  x <- g$x[fin[busy]]
  y <- g$y[fin[busy]]
  # Stable: within a place, in order of index.
  o <- order(key[busy], x, y, method = "radix")
  x <- x[o]
  y <- y[o]
  m <- length(o)
  start <- which(c(TRUE, x[-1L] != x[-m] | y[-1L] != y[-m]))
  rank <- seq_len(m) - rep.int(start, diff(c(start, m + 1L)))
  busy[o[rank > k]]
}

# The first sorted place of cell key `at` or the next that holds a point.
first_place <- function(grid, at) {
  if (!is.null(grid$first)) return(grid$first[at + 1L])
  findInterval(at - 0.5, grid$key) + 1L
}

# The column runs of queries at cells (cx, cy) for ring R, as matrices of
# starts and lengths, one column per query and one row per grid column the
# block meets (at most nx).
ring_runs <- function(grid, cx, cy, R) {
  nx <- grid$nx
  ny <- grid$ny
  if (!is.null(grid$first)) {
    # With a table of the cells, every key fits an integer, whose vectors
    # are half as long.
    cx <- as.integer(cx)
    cy <- as.integer(cy)
    R <- as.integer(R)
    nx <- as.integer(nx)
    ny <- as.integer(ny)
  }
  lo_col <- pmax(cx - R, 0L)
  hi_col <- pmin(cx + R, nx - 1L)
  cols <- min(2L * R + 1L, nx)
  lo_row <- pmax(cy - R, 0L)
  # One past the block's last row.
  end_row <- pmin(cy + R, ny - 1L) + 1L
  rows_ok <- lo_row < end_row
  m <- length(cx)
  st <- matrix(1L, cols, m)
  ln <- matrix(0L, cols, m)
  for (d in seq_len(cols)) {
    c <- lo_col + (d - 1L)
    ok <- rows_ok & c <= hi_col
    if (all(ok)) {
      # Most columns: no subset needed.
      base <- c * ny
      a <- first_place(grid, base + lo_row)
      st[d, ] <- a
      ln[d, ] <- first_place(grid, base + end_row) - a
    } else if (any(ok)) {
      base <- c[ok] * ny
      a <- first_place(grid, base + lo_row[ok])
      st[d, ok] <- a
      ln[d, ok] <- first_place(grid, base + end_row[ok]) - a
    }
  }
  list(start = st, length = ln)
}

# For queries at fractional cell positions t (tx, ty), searching ring R:
# G, a distance within which every point is certainly among the candidates
# (Inf where the block covers the whole grid; negative where no distance is
# certain, as for cells narrower than the margin, whose squares underflow).
# A point whose computed distance is at most G is less than
# G (1 + 2^-38) + 2^-500 away along each axis, however the squares round,
# and so in a cell of the block, whose edges are more than that away after a
# margin of 2^-16 cells.
ring_bound <- function(grid, tx, ty, R) {
  cx <- floor(tx)
  cy <- floor(ty)
  fx <- tx - cx
  fy <- ty - cy
  left <- fx + R
  left[cx - R <= 0] <- Inf
  right <- R + 1 - fx
  right[cx + R >= grid$nx - 1] <- Inf
  down <- fy + R
  down[cy - R <= 0] <- Inf
  up <- R + 1 - fy
  up[cy + R >= grid$ny - 1] <- Inf
  cells <- pmin(left, right, down, up)
  # In units of the coordinates; halved, so that no wide cell overflows.
  g <- ((cells - 2^-16) * grid$wh - 2^-501) / (1 + 2^-38)
  g <- pmin(g, 2^1022) * 2
  g[cells == Inf] <- Inf
  g
}
