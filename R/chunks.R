# Pairs within a radius, found in chunks. Each chunk is one call of a routine
# on a small union of points, own points first and their candidate partners
# after, and the cells wanted are read from that call's result. A cell's value
# does not depend on which of its two points comes first (the squares of
# x[j] - x[i] and x[i] - x[j] are equal, and sums commute), so every row has
# the bits of the dense result's cell.
#
# The plane is cut into vertical strips and each strip into tiles along y. A
# tile's partners are the later points of its own strip and the points of
# later strips (or, between two sets, the other set's points) within the
# radius of the tile's bounding box. Strips and tiles only group the points:
# which points are candidates is decided by comparing coordinates with the
# box widened by a margin, so any grouping finds every pair.

# Points per routine call at most: two matrices of 1024^2 doubles, 16 MB.
chunk_points <- 1024L

# Points a strip holds at least, where the strips would otherwise be many
# and nearly empty.
strip_points <- 256L

# Bytes a found row takes in the result: two integers and two doubles.
row_bytes <- 24

# The widened radius that selects candidates. Rounding makes a computed
# distance at most a few units in the last place below the true one, or far
# below it where the squares underflow (below about 1.5e-154); both margins
# cover that, and the exact test on the routine's own distance decides.
select_radius <- function(r) r * (1 + 2^-40) + 2^-500

# The width of the strips and tiles, in coordinate units: chosen so that a
# chunk holds a few hundred points, trading the routine's work on the
# partners' own pairs (which grows with the ring around a tile) against the
# cost of each call (which falls with bigger tiles). `density` is points per
# unit area around a typical point.
tile_width <- function(r, density) {
  if (!is.finite(density) || density <= 0) return(NA_real_)
  w <- if (r > 0) r * 2^seq(-3, 12, by = 0.125) else sqrt(300 / density)
  own <- density * w * w
  union <- own + density * (2 * w * r + 2 * r * r)
  # Work per own point: the union's cells, at about 2 ns each while both
  # matrices stay in cache (up to ~300 points) and more beyond, plus ~30 us
  # for each call.
  cell <- 2e-9 * pmax(1, pmin(union, chunk_points) / 300)^1.2
  # A union past chunk_points is split into calls of chunk_points, half own
  # points and half partners.
  half <- chunk_points / 2
  calls <- ifelse(union > chunk_points, ceiling(own / half) * ceiling(union / half), 1)
  size <- pmin(union, chunk_points)
  cost <- calls * (cell * size * size + 3e-5) / pmax(own, 1e-300)
  w[which.min(cost)]
}

# Points per unit area around a typical point of (x, y): the mean over
# points of their cell's count, in cells of side `side`. Past 2e5 points, a
# regular sample of them stands for all, its counts scaled back up.
local_density <- function(x, y, side) {
  if (!is.finite(side) || side <= 0) return(NA_real_)
  step <- max(1, length(x) %/% 2e5)
  if (step > 1) {
    k <- seq(1, length(x), by = step)
    x <- x[k]
    y <- y[k]
  }
  # Cells as runs of equal keys in sorted order: no key arithmetic that a
  # span of any size could overflow.
  kx <- floor((x - min(x)) / side)
  ky <- floor((y - min(y)) / side)
  o <- order(kx, ky, method = "radix")
  kx <- kx[o]
  ky <- ky[o]
  m <- length(kx)
  starts <- which(c(TRUE, kx[-1L] != kx[-m] | ky[-1L] != ky[-m]))
  counts <- diff(c(starts, m + 1L))
  # A point's own cell holds it and, on average, `others` more of the sample.
  others <- sum(counts * (counts - 1)) / sum(counts)
  (1 + others * step) / (side * side)
}

# The strip and tile width for points (x, y) with radius r.
choose_width <- function(x, y, r) {
  n <- length(x)
  if (n < 2L) return(Inf)
  area <- diff(range(x)) * diff(range(y))
  side <- sqrt(area / n) * 8
  if (!is.finite(side) || side == 0) {
    side <- max(diff(range(x)), diff(range(y))) / sqrt(n)
  }
  w <- tile_width(r, local_density(x, y, side))
  if (!is.na(w)) w <- tile_width(r, local_density(x, y, w))
  if (is.na(w) || !is.finite(w) || w <= 0) {
    span <- max(diff(range(x)), diff(range(y)))
    w <- if (is.finite(span) && span > 0) span / sqrt(n / chunk_points) else Inf
  }
  w
}

# Group keys that grow with the coordinate: any such grouping is correct.
group_key <- function(v, lo, w) {
  if (!is.finite(w)) return(rep(0, length(v)))
  floor((v - lo) / w)
}

# The plan: the points of each strip sorted by y, their tiles, and each
# strip's reach (the points its tiles may pair with outside the strip), also
# sorted by y. `p` and `q` are lists of x, y, s (the sizes) and i, the
# points' indices in the user's sets; q is NULL for one set. Returns a list
# of strips.
plan_strips <- function(p, q, r) {
  rs <- select_radius(r)
  all <- is.infinite(r)
  w <- if (all) Inf else choose_width(p$x, p$y, r)
  sx <- group_key(p$x, min(p$x), w)
  o <- order(sx, p$y, method = "radix")
  sx <- sx[o]
  ends <- c(which(diff(sx) != 0), length(sx))
  if (length(ends) > 2 * length(sx) / strip_points) {
    # Far more strips than points call for: points spread far apart for the
    # radius. Neighbouring strips are joined until each holds strip_points,
    # which bounds the number of strips; any grouping in x is correct.
    size <- diff(c(0L, ends))
    joined <- floor((cumsum(size) - size) / strip_points)
    sx <- rep(joined, size)
    o <- o[order(sx, p$y[o], method = "radix")]
    ends <- c(which(diff(sx) != 0), length(sx))
  }
  p <- take(p, o)
  starts <- c(1L, ends[-length(ends)] + 1L)
  if (!is.null(q)) q <- take(q, order(q$x, method = "radix"))
  first_x <- vapply(seq_along(starts), function(s) min(p$x[starts[s]:ends[s]]), 0)
  strips <- vector("list", length(starts))
  for (s in seq_along(starts)) {
    own <- take(p, starts[s]:ends[s])
    tk <- group_key(own$y, own$y[1L], w)
    te <- c(which(diff(tk) != 0), length(tk))
    tb <- c(1L, te[-length(te)] + 1L)
    xhi <- max(own$x)
    if (all) {
      reach <- if (!is.null(q)) take(q, order(q$y, method = "radix")) else take(p, integer())
    } else if (is.null(q)) {
      # Later strips' points within reach of this strip's right edge. Strips
      # follow x, so only those that start within reach can hold any.
      last <- findInterval(xhi + rs, first_x)
      later <- if (last > s) (ends[s] + 1L):ends[last] else integer()
      later <- later[p$x[later] <= xhi + rs]
      reach <- take(p, later[order(p$y[later], method = "radix")])
    } else {
      lo <- findInterval(min(own$x) - rs, q$x, left.open = TRUE) + 1L
      hi <- findInterval(xhi + rs, q$x)
      near <- if (hi >= lo) lo:hi else integer()
      reach <- take(q, near[order(q$y[near], method = "radix")])
    }
    strips[[s]] <- list(own = own, tb = tb, te = te, reach = reach)
  }
  strips
}

take <- function(p, k) list(x = p$x[k], y = p$y[k], s = p$s[k], i = p$i[k])

# For each tile of a strip: the ranges of its candidates, before the finer
# test on x. `fe` ends the run of later points of the same strip (one set);
# `rb`, `re` bound the reach by y.
tile_ranges <- function(st, rs, self, all) {
  own <- st$own
  nt <- length(st$tb)
  if (all) {
    fe <- if (self) rep(length(own$y), nt) else st$te
    return(list(fe = fe, rb = rep(1L, nt), re = rep(length(st$reach$y), nt)))
  }
  ry <- st$reach$y
  list(fe = if (self) findInterval(own$y[st$te] + rs, own$y) else st$te,
       rb = findInterval(own$y[st$tb] - rs, ry, left.open = TRUE) + 1L,
       re = findInterval(own$y[st$te] + rs, ry))
}

# Candidate pairs of a plan, an upper bound on the rows; and pairs certainly
# within the radius (tiles whose box diagonal is inside it), a lower bound.
plan_bounds <- function(strips, r, self) {
  rs <- select_radius(r)
  all <- is.infinite(r)
  upper <- 0
  lower <- 0
  for (st in strips) {
    g <- tile_ranges(st, rs, self, all)
    a <- st$te - st$tb + 1
    upper <- upper + sum(a * (g$fe - st$te) + a * pmax(0, g$re - g$rb + 1))
    if (self) {
      upper <- upper + sum(a * (a - 1) / 2)
      # A tile spans at most its strip's width in x.
      own <- st$own
      dx <- diff(range(own$x))
      dy <- own$y[st$te] - own$y[st$tb]
      inside <- is.finite(dx) & is.finite(dy) & dx * dx + dy * dy <= (r * (1 - 2^-30))^2
      lower <- lower + sum((a * (a - 1) / 2)[inside])
    }
  }
  c(upper = upper, lower = lower)
}

# Groups the tiles, in strip order, into batches of about `target` cells of
# routine work each, for the workers and the progress bar. A batch is a list
# of strip parts; a heavy strip is split between its tiles.
make_batches <- function(strips, r, self, target = 1e7) {
  rs <- select_radius(r)
  all <- is.infinite(r)
  ranges <- lapply(strips, tile_ranges, rs = rs, self = self, all = all)
  cost <- unlist(Map(function(st, g) {
    u <- (g$fe - st$tb + 1) + pmax(0, g$re - g$rb + 1)
    u * u + 1.5e4  # cells, and a call's own cost in cells
  }, strips, ranges))
  nt <- vapply(strips, function(st) length(st$tb), 0L)
  strip <- rep(seq_along(strips), nt)
  tile <- sequence(nt)
  batch <- floor((cumsum(cost) - cost) / target)
  lapply(split(seq_along(cost), batch), function(k) {
    lapply(split(k, strip[k]), function(kk) {
      s <- strip[kk[1L]]
      strip_part(strips[[s]], ranges[[s]], tile[kk])
    })
  })
}

# The data a batch needs of one strip: its tiles `k`, their own points, the
# later points of the strip they reach and the reach, nothing more.
strip_part <- function(st, g, k) {
  from <- st$tb[k[1L]]
  to <- max(g$fe[k], st$te[k])
  rb <- min(g$rb[k])
  re <- max(g$re[k])
  rk <- if (re >= rb) rb:re else integer()
  list(own = take(st$own, from:to), tb = st$tb[k] - from + 1L, te = st$te[k] - from + 1L,
       fe = g$fe[k] - from + 1L, reach = take(st$reach, rk),
       rb = g$rb[k] - rb + 1L, re = g$re[k] - rb + 1L)
}

# Runs the batches, through future.apply when it is installed (so under the
# user's future::plan()), with a progress signal per batch when progressr
# is. Results come back as a list in the order of `batches`. A lone batch
# runs here: a worker would only add the trip. One future per worker: each
# future that brings rows back costs the main process far more than the
# trip of its bytes, so fewer and larger ones are faster.
run_batches <- function(batches, fun, ...) {
  progress <- if (requireNamespace("progressr", quietly = TRUE)) {
    progressr::progressor(steps = length(batches))
  }
  if (length(batches) > 1L && requireNamespace("future.apply", quietly = TRUE)) {
    future.apply::future_lapply(batches, fun, ..., progress = progress,
                                future.seed = NULL, future.scheduling = 1)
  } else {
    lapply(batches, fun, ..., progress = progress)
  }
}

# Whether `bytes` fit, by the package's memory check.
fits_memory <- function(call, bytes) {
  tryCatch({
    check_bytes(call, bytes, "", "")
    TRUE
  }, vembrale_memory_error = function(e) FALSE)
}

# One batch, in this process or a worker: the rows found, as list(i, j, lsd,
# eud). For one set, i < j; between two sets, i is the own point's index and
# j the partner's. The routine is found here, in this package's namespace as
# loaded in the worker: a routine object passed along would not survive the
# trip. `call` is the user's call in a list, which keeps it from being
# evaluated on the way. `before` rows were found earlier; the running memory check counts
# them with this batch's, `factor` times (2 when each pair is kept twice).
near_batch <- function(batch, r, root, one_set, call, factor = 1, before = 0,
                       progress = NULL) {
  call <- call[[1L]]
  routine <- if (root) .lspairdistla else .lspairdist
  rs <- select_radius(r)
  all <- is.infinite(r)
  tally <- new.env(parent = emptyenv())
  tally$rows <- before
  tally$next_check <- before + check_every
  tally$call <- call
  tally$factor <- factor
  out <- list()
  for (part in batch) {
    own <- part$own
    reach <- part$reach
    for (k in seq_along(part$tb)) {
      tile <- take(own, part$tb[k]:part$te[k])
      later <- if (part$fe[k] > part$te[k]) take(own, (part$te[k] + 1L):part$fe[k])
      rk <- if (part$re[k] >= part$rb[k]) take(reach, part$rb[k]:part$re[k])
      partners <- join_points(later, rk)
      if (!all) partners <- within_box(partners, tile, rs)
      out[[length(out) + 1L]] <- chunk_rows(routine, tile, partners, one_set, r, rs, tally)
    }
  }
  rows <- bind_rows(out)
  if (one_set) {
    i <- rows$i
    rows$i <- pmin.int(i, rows$j)
    rows$j <- pmax.int(i, rows$j)
  }
  # Sorted here by i, the batches' rows are runs that the final sort reads
  # nearly in order, which is far faster than gathering from random places.
  if (!is.null(progress)) progress()
  order_rows(rows, by_j = FALSE)
}

# Rows between two memory checks in a batch (each check reads the system).
check_every <- 2^22

# The running memory check: the rows found so far, kept and then sorted.
check_rows <- function(call, rows, factor) {
  check_bytes(call, 2 * row_bytes * factor * rows, sprintf("%.0f pairs found so far", rows),
              "the rows and their sorting")
}

join_points <- function(a, b) {
  if (is.null(a)) return(if (is.null(b)) take(list(), integer()) else b)
  if (is.null(b)) return(a)
  list(x = c(a$x, b$x), y = c(a$y, b$y), s = c(a$s, b$s), i = c(a$i, b$i))
}

# The points of `p` within rs of the box around `box`'s points.
within_box <- function(p, box, rs) {
  if (!length(p$x)) return(p)
  xr <- range(box$x)
  yr <- range(box$y)
  keep <- p$x >= xr[1L] - rs & p$x <= xr[2L] + rs & p$y >= yr[1L] - rs & p$y <= yr[2L] + rs
  if (all(keep)) p else take(p, which(keep))
}

# Rows for the pairs within r of own points `a` with their partners `b`, and
# among `a` when `self`, in as many routine calls as keep each union within
# chunk_points.
chunk_rows <- function(routine, a, b, self, r, rs, tally) {
  na <- length(a$x)
  nb <- length(b$x)
  if (na + nb <= chunk_points) return(union_rows(routine, a, b, self, r, tally))
  out <- list()
  if (na > chunk_points %/% 2L) {
    # Own points in runs along y; each run's partners are the later runs
    # (for one set) and the partners, within reach of the run.
    step <- chunk_points %/% 2L
    starts <- seq(1L, na, by = step)
    for (s in starts) {
      run <- s:min(na, s + step - 1L)
      rest <- if (self && max(run) < na) take(a, (max(run) + 1L):na)
      part <- within_box(join_points(rest, b), take(a, run), rs)
      out[[length(out) + 1L]] <- chunk_rows(routine, take(a, run), part, self, r, rs, tally)
    }
  } else {
    step <- chunk_points - na
    for (s in seq(1L, nb, by = step)) {
      out[[length(out) + 1L]] <- union_rows(routine, a, take(b, s:min(nb, s + step - 1L)),
                                            self && s == 1L, r, tally)
    }
  }
  bind_rows(out)
}

# One routine call on own points `a` followed by partners `b`. The first na
# columns of the result hold every cell wanted: the lower triangle of the
# own block (own pairs, when `self`) and the partner rows below it.
union_rows <- function(routine, a, b, self, r, tally) {
  na <- length(a$x)
  u <- na + length(b$x)
  if (na == 0L || u < 2L || (!self && u == na)) return(NULL)
  m <- .Call(routine, c(a$x, b$x), c(a$y, b$y), c(a$s, b$s))
  e <- m$eud[seq_len(u * na)]
  # NA on the own cells not wanted (the diagonal and above with `self`, all
  # of them otherwise) keeps them out of `which`.
  own <- seq.int(1L, by = u, length.out = na)
  len <- if (self) seq_len(na) else rep.int(na, na)
  e[rep.int(own, len) + sequence(len) - 1L] <- NA_real_
  hit <- which(e <= r)
  if (!length(hit)) return(NULL)
  tally$rows <- tally$rows + length(hit)
  if (tally$rows >= tally$next_check) {
    check_rows(tally$call, tally$rows, tally$factor)
    tally$next_check <- tally$rows + check_every
  }
  # Hits come column by column, one column per own point.
  counts <- diff(c(0L, findInterval(own + (u - 1L), hit)))
  row <- hit - rep.int(own - 1L, counts)
  list(i = rep.int(a$i, counts), j = c(a$i, b$i)[row], lsd = m$lsd[hit], eud = e[hit])
}

bind_rows <- function(parts) {
  parts <- parts[!vapply(parts, is.null, NA)]
  if (!length(parts)) return(no_rows())
  col <- function(k) unlist(lapply(parts, `[[`, k), use.names = FALSE)
  list(i = col("i"), j = col("j"), lsd = col("lsd"), eud = col("eud"))
}

# Rows in order of i, then (by_j) of j.
order_rows <- function(rows, by_j = TRUE) {
  if (length(rows$i) > 1L) {
    o <- if (by_j) order(rows$i, rows$j, method = "radix") else order(rows$i, method = "radix")
    for (k in names(rows)) rows[[k]] <- rows[[k]][o]
  }
  rows
}

no_rows <- function() list(i = integer(), j = integer(), lsd = numeric(), eud = numeric())
