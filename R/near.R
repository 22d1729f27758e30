# Pairs of points within a radius, as a data frame of rows (i, j, lsd, eud),
# for one set of points (i < j) or between two (i in x, j in `to`). Built in
# chunks on the two routines; see R/chunks.R.

lspairnear <- function(x, y = NULL, size, radius, to = NULL, to_size, twice = FALSE) {
  near_call(FALSE, sys.call(), x, y, if (!missing(size)) size, missing(size),
            if (!missing(radius)) radius, missing(radius), to,
            if (!missing(to_size)) to_size, missing(to_size), twice)
}

lspairnearla <- function(x, y = NULL, size, radius, to = NULL, to_size, twice = FALSE) {
  near_call(TRUE, sys.call(), x, y, if (!missing(size)) size, missing(size),
            if (!missing(radius)) radius, missing(radius), to,
            if (!missing(to_size)) to_size, missing(to_size), twice)
}

near_call <- function(root, call, x, y, size, size_missing, radius, radius_missing,
                      to, to_size, to_size_missing, twice) {
  args <- pair_arguments(call, x, y, size, size_missing)
  r <- check_radius(call, radius, radius_missing)
  if (!is.logical(twice) || length(twice) != 1L || is.na(twice)) {
    stop_pair(call, "`twice` must be TRUE or FALSE, not ", describe_value(twice), ".")
  }
  one_set <- is.null(to)
  if (one_set) {
    if (!to_size_missing) {
      stop_pair(call, "`to_size` is given without `to`: give the other points as `to`, ",
                "or leave `to_size` out.")
    }
  } else {
    if (twice) {
      stop_pair(call, "`twice = TRUE` lists each pair of one set in both orders; between ",
                "`x` and `to`, i always indexes `x`, so leave `twice` out.")
    }
    other <- other_set(call, to, to_size, to_size_missing)
  }
  p <- pairable_points(args, r)
  q <- if (!one_set) pairable_points(other, r)
  none <- length(p$x) < (if (one_set) 2L else 1L) || (!one_set && !length(q$x))
  rows <- if (none) no_rows()
          else find_pairs(call, p, q, r, root, one_set, twice)
  structure(rows, class = "data.frame", row.names = .set_row_names(length(rows$i)))
}

check_radius <- function(call, radius, radius_missing) {
  if (radius_missing) {
    stop_pair(call, "`radius` is missing: give the largest distance a pair may have, ",
              "one non-negative number.")
  }
  if (!(is.double(radius) || is.integer(radius)) || is.object(radius) ||
      length(radius) != 1L || is.na(radius) || radius < 0) {
    stop_pair(call, "`radius` must be one non-negative number, not ", describe_value(radius), ".",
              # A classed number (units, Date, integer64) carries a unit or
              # a meaning of its own; the radius is in the coordinates' units.
              if (is.object(radius) && (is.double(radius) || is.integer(radius)) &&
                  !has_class(radius, "factor")) {
                paste0(" Give it as a plain number in the units of the coordinates",
                       if (has_class(radius, "units")) {
                         ", e.g. as.numeric(units::set_units(radius, m)) for coordinates in metres."
                       } else ", e.g. with as.numeric().")
              })
  }
  as.double(radius)
}

describe_value <- function(v) {
  # length() would look an S4 object's class up, and may load its package.
  if (isS4(v)) return(describe(v))
  if (length(v) != 1L || is.list(v) || is.object(v)) {
    what <- if (is.object(v) && !is.list(v) && !is.factor(v)) {
      sprintf("an object of class \"%s\"", class(v)[1L])
    } else describe(v)
    return(paste0(what, if (!is.list(v)) sprintf(" of length %.0f", length(v))))
  }
  paste0(typeof(v), " ", format(v))
}

# The points that can be in a pair: finite coordinates, since a distance
# from an infinite coordinate is Inf or NaN, never within a finite radius;
# under an infinite radius, all but those with NaN or NA.
pairable_points <- function(args, r) {
  x <- as_double(args$x)
  y <- as_double(args$y)
  s <- as_double(args$size)
  if (length(s) == 1L) s <- rep(s, args$n)
  ok <- if (is.finite(r)) is.finite(x) & is.finite(y) else !is.na(x) & !is.na(y)
  k <- which(ok)
  if (length(k) == args$n) return(list(x = x, y = y, s = s, i = seq_len(args$n)))
  list(x = x[k], y = y[k], s = s[k], i = k)
}

# Plans the chunks, checks that the rows can fit, and runs the batches: all
# at once when even the candidate pairs would fit, else in waves with a
# memory check between them. Returns the rows in order of i, then j.
find_pairs <- function(call, p, q, r, root, one_set, twice) {
  factor <- if (twice) 2 else 1
  strips <- plan_strips(p, q, r)
  bounds <- plan_bounds(strips, r, one_set)
  if (bounds[["lower"]] > 0) {
    check_bytes(call, 2 * row_bytes * factor * bounds[["lower"]],
                sprintf("At least %.0f pairs within the radius", factor * bounds[["lower"]]),
                "the rows and their sorting")
  }
  u <- min(chunk_points, length(p$x) + length(q$x))
  check_bytes(call, 16 * u * u, "The chunks", "one routine call at a time")
  batches <- make_batches(strips, r, one_set)
  rm(strips)
  waves <- if (fits_memory(call, 2 * row_bytes * factor * bounds[["upper"]])) {
    list(seq_along(batches))
  } else {
    split(seq_along(batches), ceiling(seq_along(batches) / wave_batches()))
  }
  found <- list()
  rows <- 0
  for (w in waves) {
    res <- run_batches(batches[w], near_batch, r = r, root = root, one_set = one_set,
                       twice = twice, call = list(call), factor = factor, before = rows)
    res <- unlist(res, recursive = FALSE)
    rows <- rows + sum(vapply(res, function(b) length(b$j), 0)) / factor
    check_rows(call, rows, factor)
    found <- c(found, res)
  }
  rm(res, batches)
  place_rows(found)
}

# The batches' pieces of rows in one list(i, j, lsd, eud), in order of i then
# j. Each value of i has all its rows, already in order, in one piece, so
# each run is copied to its place; each piece is let go once placed, so
# that the rows are held about twice at most.
place_rows <- function(found) {
  found <- found[vapply(found, function(b) length(b$j) > 0L, NA)]
  if (!length(found)) return(no_rows())
  if (length(found) == 1L) {
    b <- found[[1L]]
    return(list(i = rep.int(b$ri, b$rn), j = b$j, lsd = b$lsd, eud = b$eud))
  }
  ri <- unlist(lapply(found, `[[`, "ri"), use.names = FALSE)
  rn <- unlist(lapply(found, `[[`, "rn"), use.names = FALSE)
  o <- order(ri, method = "radix")
  at <- integer(length(rn))
  at[o] <- cumsum(c(1L, rn[o][-length(o)]))
  total <- sum(rn)
  i <- rep.int(ri[o], rn[o])
  rm(o, ri)
  j <- integer(total)
  lsd <- numeric(total)
  eud <- numeric(total)
  first <- 0L
  for (b in seq_along(found)) {
    k <- first + seq_along(found[[b]]$rn)
    first <- first + length(k)
    to <- sequence(rn[k], from = at[k])
    j[to] <- found[[b]]$j
    lsd[to] <- found[[b]]$lsd
    eud[to] <- found[[b]]$eud
    found[b] <- list(NULL)
  }
  list(i = i, j = j, lsd = lsd, eud = eud)
}

# Batches per wave when the rows may not fit: a few per worker.
wave_batches <- function() {
  workers <- if (requireNamespace("future", quietly = TRUE)) future::nbrOfWorkers() else 1
  max(8, 2 * workers)
}
