# The grid of a radius search: square cells of side w, at least the widened
# radius over k, and how many cells per radius. Two points within the
# widened radius of each other are at most k cells apart along each axis.
# Which points are candidates decides only the work, never a value: every
# row is the formula on its own pair, and the exact test on that distance
# keeps it.

# The widened radius that selects candidates. Rounding makes a computed
# distance at most a few units in the last place below the true one, or far
# below it where the squares underflow (below about 1.5e-154); both margins
# cover that.
select_radius <- function(r) r * (1 + 2^-40) + 2^-500

# Cells a grid may have before it is looked up by key rather than by a table
# of counts: a table this large costs more than its lookups save.
table_cells <- function(n) max(2^20, 8 * n)

# The cells around a query's cell that can hold a point within the widened
# radius, for k cells per radius: in column a, from -k to k, the rows from
# -reach[a] to reach[a]. The nearest points of two cells a and b apart lie
# max(|a| - 1, 0) and max(|b| - 1, 0) cells apart along the axes, and a cell
# is a little wider than the widened radius over k, so cells whose gaps
# make more than k cells cannot.
column_reach <- function(k) {
  gap <- pmax(abs(-k:k) - 1L, 0L)
  as.integer(pmin(k, 1L + floor(sqrt(k * k - gap * gap))))
}

# Cells per radius, k, and whether the cells keep lists, for `nu` grid
# points and `nq` query points within the radius of a point (on average):
# the choice that costs least, in ns per query, by a model fitted to
# timings. A cell that holds queries costs about 20 ns for each of its 2k + 1
# column runs and 40 for each entry of its list, shared by its queries. A
# candidate costs about 15 ns for one set, where each pair is met once from
# one of its two points, and 30 with `to`, whose rows, without lists, cost
# about 40 more each to be sorted. Finer cells fit the disc better, but make
# more cells, more runs and longer lists. One set always keeps lists (or is
# planned forward), with up to 3 cells per radius; `to` takes up to 8, as
# queries that seldom share a cell pay for few runs.
cells_per_radius <- function(nu, nq, one_set) {
  k <- if (one_set) 1:3 else 1:8
  around <- vapply(k, function(k) sum(2 * column_reach(k) + 1), 0)
  per_cell <- nu / (pi * k * k)
  queries <- nq / (pi * k * k)
  # Cells holding queries, per query: which tends to 1 as cells empty.
  cells <- if (queries[length(k)] > 1e-9) -expm1(-queries) / queries else 1
  runs <- (2 * k + 1) * 20 * cells
  candidates <- around * per_cell * if (one_set) 15 / 2 else 30
  lists <- runs + around * 40 * per_cell * cells + candidates
  sorted <- runs + candidates + 40 * nu
  if (one_set || min(lists) <= min(sorted)) list(k = k[which.min(lists)], lists = TRUE)
  else list(k = k[which.min(sorted)], lists = FALSE)
}

# Cell indices, from 0, of the points (x, y) for widened radius rs, with the
# grid's size: list(cx, cy, nx, ny, k, table). The last `n` points are the
# grid's, whose density decides how many cells per radius.
grid_cells <- function(x, y, rs, n, one_set) {
  m <- length(x)
  if (!is.finite(rs) || m < 2L) {
    z <- numeric(length(x))
    return(list(cx = z, cy = z, nx = 1, ny = 1, k = 1L, nu = m, lists = TRUE,
                table = TRUE))
  }
  # On halved coordinates, so that no span of finite ones overflows. Halving
  # keeps order, so the least halved coordinate is the least one halved.
  x0 <- min(x) * 0.5
  y0 <- min(y) * 0.5
  sx <- max(x) * 0.5 - x0
  sy <- max(y) * 0.5 - y0
  # Neighbours per point, were the grid's points spread evenly over the box:
  # n pi r^2 over its area, as ratios that cannot overflow.
  fx <- if (sx > 0) min(1, rs / (2 * sx)) else 1
  fy <- if (sy > 0) min(1, rs / (2 * sy)) else 1
  nu <- n * pi * fx * fy
  choice <- cells_per_radius(nu, if (one_set) nu else (m - n) * pi * fx * fy, one_set)
  k <- choice$k
  done <- function(table) {
    list(cx = cx, cy = cy, nx = nx, ny = ny, k = k, nu = nu, lists = choice$lists, table = table)
  }
  # Half the cell side, w / 2. At most 2^40 cells along each axis keeps the
  # rounding of a cell index far below one cell, so two points within rs of
  # each other are never more than k cells apart.
  wh <- max(rs * (1 + 2^-10) / k * 0.5, sx / 2^40, sy / 2^40)
  repeat {
    cx <- floor((x * 0.5 - x0) / wh)
    cy <- floor((y * 0.5 - y0) / wh)
    nx <- max(cx) + 1
    ny <- max(cy) + 1
    cells <- (nx + 2 * k) * (ny + 2 * k)
    if (cells <= table_cells(m)) return(done(TRUE))
    # Too many cells for a table: where the points leave wide gaps, the gaps
    # are shrunk, which changes no cell's neighbours; else the cells are
    # looked up by key, exact below 2^52.
    cx <- squeeze(cx, k)
    cy <- squeeze(cy, k)
    nx <- max(cx) + 1
    ny <- max(cy) + 1
    cells <- (nx + 2 * k) * (ny + 2 * k)
    if (cells <= table_cells(m)) return(done(TRUE))
    if (cells < 2^52) return(done(FALSE))
    # Coarser cells are always correct, if slower.
    wh <- wh * 2
  }
}

# Cell indices with each gap of more than k + 1 between occupied ones cut to
# k + 1: two indices are within k of each other before exactly when they are
# after, and the largest is less than (k + 1) times the number of distinct
# ones.
squeeze <- function(c, k) {
  u <- sort(unique(c), method = "radix")
  at <- cumsum(c(0, pmin(diff(u), k + 1)))
  at[match(c, u)]
}
