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
  # Each point's place in this order: a strip, and a run of strips, is a
  # range of places.
  if (is.null(q)) p$g <- seq_along(p$x)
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
    strips[[s]] <- list(own = own, tb = tb, te = te, tk = tk, reach = reach,
                        from = starts[s], to = ends[s])
  }
  strips
}

# `g`, the place in the plan, is kept for one set only (NULL otherwise).
take <- function(p, k) list(x = p$x[k], y = p$y[k], s = p$s[k], i = p$i[k], g = p$g[k])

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

# Groups the strips, in order, into batches: runs of whole strips of about
# `cells` of routine work each, at least `radii` radii wide (between two
# sets, or for one strip, any run will do). A batch owns the rows whose i is
# one of its points, all of them, so that it can put them in order itself and
# the main process only has to place each point's run of rows. For one set,
# a batch therefore also pairs its points with the earlier strips' points
# within reach of its first strip (its band), pairs that the batch before it
# finds too and keeps the other half of.
make_batches <- function(strips, r, self, limits = batch_limits()) {
  rs <- select_radius(r)
  all <- is.infinite(r)
  ranges <- lapply(strips, tile_ranges, rs = rs, self = self, all = all)
  cost <- vapply(seq_along(strips), function(s) {
    st <- strips[[s]]
    g <- ranges[[s]]
    u <- (g$fe - st$tb + 1) + pmax(0, g$re - g$rb + 1)
    sum(u * u + 1.5e4)  # cells, and a call's own cost in cells
  }, 0)
  first_x <- vapply(strips, function(st) st$own$x[which.min(st$own$x)], 0)
  last_x <- vapply(strips, function(st) max(st$own$x), 0)
  target <- max(limits[["cells"]], sum(cost) / limits[["most"]])
  wide <- if (self && !all) limits[["radii"]] * rs else 0
  # A batch is closed once it has its work and its width.
  batch <- integer(length(strips))
  b <- 1L
  work <- 0
  start <- 1L
  for (s in seq_along(strips)) {
    if (work >= target && last_x[s - 1L] - first_x[start] >= wide) {
      b <- b + 1L
      work <- 0
      start <- s
    }
    batch[s] <- b
    work <- work + cost[s]
  }
  lapply(split(seq_along(strips), batch), function(k) {
    parts <- lapply(k, function(s) strip_part(strips[[s]], ranges[[s]], seq_along(strips[[s]]$tb)))
    lo <- strips[[k[1L]]]$from
    hi <- strips[[k[length(k)]]]$to
    if (self && !all && k[1L] > 1L) {
      # Earlier strips that reach this batch's first x; strips follow x.
      cut <- first_x[k[1L]] - rs
      back <- which(last_x[seq_len(k[1L] - 1L)] >= cut)
      parts <- c(lapply(back, function(s) band_part(strips[[s]], cut, lo, hi, rs)), parts)
      parts <- parts[!vapply(parts, is.null, NA)]
    }
    list(parts = parts, lo = lo, hi = hi)
  })
}

# Sizes of the batches: routine cells at least, their number at most, and
# their width in radii (see make_batches()).
batch_limits <- function() {
  c(cells = getOption("vembrale.batch_cells", 4e7), most = 64, radii = 8)
}

# The band of strip `st` for a batch of places lo..hi: its points from x =
# `cut` on, in their tiles, with the reach points of the batch as partners
# and no partners of their own strip (those pairs are an earlier batch's).
band_part <- function(st, cut, lo, hi, rs) {
  keep <- which(st$own$x >= cut)
  rk <- which(st$reach$g >= lo & st$reach$g <= hi)
  if (!length(keep) || !length(rk)) return(NULL)
  own <- take(st$own, keep)
  reach <- take(st$reach, rk)
  tk <- st$tk[keep]
  te <- c(which(diff(tk) != 0), length(tk))
  tb <- c(1L, te[-length(te)] + 1L)
  list(own = own, tb = tb, te = te, fe = te, reach = reach, band = TRUE,
       rb = findInterval(own$y[tb] - rs, reach$y, left.open = TRUE) + 1L,
       re = findInterval(own$y[te] + rs, reach$y))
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
       rb = g$rb[k] - rb + 1L, re = g$re[k] - rb + 1L, to = st$to)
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

# One batch, in this process or a worker: the rows whose i is one of the
# batch's points (places lo..hi), as a list of pieces from ordered_piece(),
# each holding all the rows of its values of i. For one set, i < j (or,
# `twice`, i != j); between two sets, i indexes `x` and j `to`. The routine
# is found here, in this package's namespace as loaded in the worker: a
# routine object passed along would not survive the trip. `call` is the
# user's call in a list, which keeps it from being evaluated on the way.
# `before` rows were found earlier; the running memory check counts them
# with this batch's, `factor` times (2 when each pair is kept twice).
near_batch <- function(batch, r, root, one_set, twice, call, factor = 1, before = 0,
                       progress = NULL) {
  ctx <- new.env(parent = emptyenv())
  ctx$routine <- if (root) .lspairdistla else .lspairdist
  ctx$r <- r
  ctx$rs <- select_radius(r)
  ctx$one_set <- one_set
  ctx$twice <- twice
  ctx$lo <- batch$lo
  ctx$hi <- batch$hi
  ctx$rows <- before
  ctx$next_check <- before + check_every
  ctx$call <- call[[1L]]
  ctx$factor <- factor
  all <- is.infinite(r)
  out <- list()
  pieces <- list()
  pending <- NULL
  for (part in batch$parts) {
    # A band's own pairs are an earlier batch's rows.
    self <- one_set && is.null(part$band)
    own <- part$own
    reach <- part$reach
    for (k in seq_along(part$tb)) {
      tile <- take(own, part$tb[k]:part$te[k])
      later <- if (part$fe[k] > part$te[k]) take(own, (part$te[k] + 1L):part$fe[k])
      rk <- if (part$re[k] >= part$rb[k]) take(reach, part$rb[k]:part$re[k])
      partners <- join_points(later, rk)
      if (!all) partners <- within_box(partners, tile, ctx$rs)
      out[[length(out) + 1L]] <- chunk_rows(tile, partners, self, ctx)
    }
    if (!is.null(part$band)) next
    # Once a strip is done, every point up to its last place has all its
    # rows: those are put in order now, a strip's worth at a time, while
    # they are few; rows of later points wait.
    rows <- bind_rows(c(list(pending), out))
    out <- list()
    pending <- NULL
    if (one_set) {
      wait <- rows$gi > part$to
      if (any(wait)) {
        pending <- lapply(rows, `[`, which(wait))
        rows <- lapply(rows, `[`, which(!wait))
      }
    }
    if (length(rows$i)) pieces[[length(pieces) + 1L]] <- ordered_piece(rows)
  }
  # Every row kept has its i among the batch's places, so none can wait past
  # the last strip; if one did, it would be lost.
  if (!is.null(pending)) stop("internal error: rows left unplaced in a batch of lspairnear()")
  if (!is.null(progress)) progress()
  pieces
}

# Rows in order of i, then j, as list(ri, rn, j, lsd, eud): ri the values of
# i in increasing order, rn the number of rows of each.
ordered_piece <- function(rows) {
  # Two stable one-key passes, j then i, are faster than one two-key order.
  o <- order(rows$j, method = "radix")
  o <- o[order(rows$i[o], method = "radix")]
  i <- rows$i[o]
  ends <- c(which(i[-1L] != i[-length(i)]), length(i))
  list(ri = i[ends], rn = diff(c(0L, ends)), j = rows$j[o], lsd = rows$lsd[o],
       eud = rows$eud[o])
}

# Rows between two memory checks in a batch (each check reads the system).
check_every <- 2^22

# The running memory check: the rows found so far, kept and then sorted.
check_rows <- function(call, rows, factor) {
  if (factor * rows > .Machine$integer.max) {
    stop_pair(call, sprintf("%.0f pairs found so far are too many rows: ", factor * rows),
              "a data frame has fewer than 2^31. Use a smaller radius, or fewer points.")
  }
  check_bytes(call, 2 * row_bytes * factor * rows, sprintf("%.0f pairs found so far", rows),
              "the rows and their sorting")
}

join_points <- function(a, b) {
  if (is.null(a)) return(if (is.null(b)) take(list(), integer()) else b)
  if (is.null(b)) return(a)
  list(x = c(a$x, b$x), y = c(a$y, b$y), s = c(a$s, b$s), i = c(a$i, b$i), g = c(a$g, b$g))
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
chunk_rows <- function(a, b, self, ctx) {
  na <- length(a$x)
  nb <- length(b$x)
  if (na + nb <= chunk_points) return(union_rows(a, b, self, ctx))
  out <- list()
  if (na > chunk_points %/% 2L) {
    # Own points in runs along y; each run's partners are the later runs
    # (for one set) and the partners, within reach of the run.
    step <- chunk_points %/% 2L
    starts <- seq(1L, na, by = step)
    for (s in starts) {
      run <- s:min(na, s + step - 1L)
      rest <- if (self && max(run) < na) take(a, (max(run) + 1L):na)
      part <- within_box(join_points(rest, b), take(a, run), ctx$rs)
      out[[length(out) + 1L]] <- chunk_rows(take(a, run), part, self, ctx)
    }
  } else {
    step <- chunk_points - na
    for (s in seq(1L, nb, by = step)) {
      out[[length(out) + 1L]] <- union_rows(a, take(b, s:min(nb, s + step - 1L)),
                                            self && s == 1L, ctx)
    }
  }
  bind_rows(out)
}

# One routine call on own points `a` followed by partners `b`. The first na
# columns of the result hold every cell wanted: the lower triangle of the
# own block (own pairs, when `self`) and the partner rows below it. For one
# set, the rows kept are those whose i (the smaller index, or with `twice`
# either) is one of the batch's points.
union_rows <- function(a, b, self, ctx) {
  na <- length(a$x)
  u <- na + length(b$x)
  if (na == 0L || u < 2L || (!self && u == na)) return(NULL)
  routine <- ctx$routine
  m <- .Call(routine, c(a$x, b$x), c(a$y, b$y), c(a$s, b$s))
  e <- m$eud[seq_len(u * na)]
  # NA on the own cells not wanted (the diagonal and above with `self`, all
  # of them otherwise) keeps them out of `which`.
  own <- seq.int(1L, by = u, length.out = na)
  len <- if (self) seq_len(na) else rep.int(na, na)
  e[rep.int(own, len) + sequence(len) - 1L] <- NA_real_
  hit <- which(e <= ctx$r)
  if (!length(hit)) return(NULL)
  ctx$rows <- ctx$rows + length(hit)
  if (ctx$rows >= ctx$next_check) {
    check_rows(ctx$call, ctx$rows, ctx$factor)
    ctx$next_check <- ctx$rows + check_every
  }
  # Hits come column by column, one column per own point.
  counts <- diff(c(0L, findInterval(own + (u - 1L), hit)))
  row <- hit - rep.int(own - 1L, counts)
  ia <- rep.int(a$i, counts)
  ib <- c(a$i, b$i)[row]
  lsd <- m$lsd[hit]
  eud <- e[hit]
  if (!ctx$one_set) return(list(i = ia, j = ib, lsd = lsd, eud = eud))
  # gi: the place of each row's i, which tells whether the batch keeps the
  # row and when its i has all its rows.
  g <- c(a$g, b$g)
  ga <- rep.int(a$g, counts)
  gb <- g[row]
  if (ctx$twice) {
    rows <- list(i = c(ia, ib), j = c(ib, ia), lsd = c(lsd, lsd), eud = c(eud, eud),
                 gi = c(ga, gb))
  } else {
    swap <- which(ib < ia)
    i <- ia
    i[swap] <- ib[swap]
    ib[swap] <- ia[swap]
    ga[swap] <- gb[swap]
    rows <- list(i = i, j = ib, lsd = lsd, eud = eud, gi = ga)
  }
  if (min(g) >= ctx$lo && max(g) <= ctx$hi) return(rows)
  k <- which(rows$gi >= ctx$lo & rows$gi <= ctx$hi)
  lapply(rows, `[`, k)
}

bind_rows <- function(parts) {
  parts <- parts[!vapply(parts, is.null, NA)]
  if (!length(parts)) return(no_rows())
  col <- function(k) unlist(lapply(parts, `[[`, k), use.names = FALSE)
  rows <- list(i = col("i"), j = col("j"), lsd = col("lsd"), eud = col("eud"))
  if (!is.null(parts[[1L]]$gi)) rows$gi <- col("gi")
  rows
}

no_rows <- function() list(i = integer(), j = integer(), lsd = numeric(), eud = numeric())
