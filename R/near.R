# Pairs of points within a radius, as a data frame of rows (i, j, lsd, eud),
# for one set of points (i < j) or between two (i in x, j in `to`); or, with
# `k`, each point's k nearest (within the radius, if one is given). Built in
# chunks on the grid; see R/near-plan.R and R/near-k-plan.R.

lspairnear <- function(x, y = NULL, size, radius, k, to = NULL, to_size, twice = FALSE) {
  near_call(FALSE, sys.call(), x, y, size, radius, k, to, to_size, twice)
}

lspairnearla <- function(x, y = NULL, size, radius, k, to = NULL, to_size, twice = FALSE) {
  near_call(TRUE, sys.call(), x, y, size, radius, k, to, to_size, twice)
}

# Arguments, then the search, then the rows. `size`, `radius`, `k` and
# `to_size` come unforced, so that the checks see whether they are missing.
near_call <- function(root, call, x, y, size, radius, k, to, to_size, twice) {
  args <- read_points(x, y, size, call)
  nearest <- !missing(k)
  if (nearest) k <- check_k(k, call)
  r <- if (nearest && missing(radius)) Inf else check_radius(radius, call)
  check_flag(twice, "twice", call)
  if (nearest && twice) {
    stop_vembrale(paste0("`twice = TRUE` has no meaning with `k`: each point's rows are its own ",
                         "k nearest, with i the point, so leave `twice` out."), call = call)
  }
  one_set <- is.null(to)
  if (one_set) {
    if (!missing(to_size)) {
      stop_vembrale(paste0("`to_size` is given without `to`: give the other points as `to`, ",
                           "or leave `to_size` out."), call = call)
    }
  } else {
    if (twice) {
      stop_vembrale(paste0("`twice = TRUE` lists each pair of one set in both orders; between ",
                           "`x` and `to`, i always indexes `x`, so leave `twice` out."),
                    call = call)
    }
    other <- read_to_points(to, to_size, call)
  }
  p <- pairable_points(args, r, root)
  q <- if (!one_set) pairable_points(other, r, root)
  none <- length(p$x) < (if (one_set) 2L else 1L) || (!one_set && !length(q$x))
  rows <- if (none) no_rows()
          else if (nearest) find_nearest(call, p, q, r, k)
          else find_pairs(call, p, q, r, twice)
  near_frame(rows, p$i, if (one_set) p$i else q$i)
}

# The k nearest within r of each query of p among grid points q (NULL for
# one set): at most k rows per query, which must fit before any is found.
find_nearest <- function(call, p, q, r, k) {
  others <- if (is.null(q)) length(p$x) - 1 else length(q$x)
  check_rows(call, length(p$x) * min(k, others), "Up to %.0f rows of nearest neighbours")
  run_nearest(call, p, q, k, r)
}

# The points that can be in a pair, with their half-extents h: finite
# coordinates, since a distance from an infinite coordinate is Inf or NaN,
# never within a finite radius; under an infinite radius, all but those with
# NaN or NA. `i` gives their indices among the user's points, NULL when all
# can pair.
pairable_points <- function(args, r, root) {
  args <- as_points(args)
  # Without the points' names, which would follow the values into the rows.
  x <- unname(args$x)
  y <- unname(args$y)
  s <- unname(args$size)
  ok <- if (is.finite(r)) is.finite(x) & is.finite(y) else !is.na(x) & !is.na(y)
  k <- if (all(ok)) NULL else which(ok)
  if (!is.null(k)) {
    x <- x[k]
    y <- y[k]
    s <- s[k]
  }
  list(x = x, y = y, h = half_extents(s, root), i = k)
}

# The routines' size transforms: s * 0.5, or sqrt(s) * 0.5, which for a
# negative size is the NaN the processor's root gives (as in the routines),
# without a warning.
half_extents <- function(s, root) {
  if (!root) return(s * 0.5)
  if (any(s < 0, na.rm = TRUE)) return(suppressWarnings(sqrt(s)) * 0.5)
  sqrt(s) * 0.5
}

# Bytes a found row takes in the result: two integers and two doubles.
row_bytes <- 24

# Bytes held per byte of rows at the peak: the chunks' pieces, the result
# they are bound into, and the memory the chunks' work leaves between the
# pieces (measured at 1e6 points with 15 million rows: 1.7 to 1.8, in one
# process or with 4 workers), with room to spare.
rows_held <- 3

# The rows within r of queries p and grid points q (NULL for one set), in
# order of i, then j. The candidate pairs are counted exactly first; where
# their rows could not fit, the pairs certainly within r are counted, and
# then, if that does not settle it, the rows themselves, before any is kept.
find_pairs <- function(call, p, q, r, twice) {
  # The plan is held in a box that run_plan() empties, so that the plan can
  # go before the rows are bound.
  box <- held(plan_grid(p, q, r, twice))
  if (!fits_rows(call, box$value$upper)) {
    check_rows(call, certain_pairs(p, q, r, twice),
               "At least %.0f pairs found so far within the radius")
    check_rows(call, run_plan(call, box, p, q, r, count = TRUE), "%.0f pairs within the radius")
  }
  run_plan(call, box, p, q, r)
}

# Whether `rows` rows fit in memory, as held at the peak, and in a data frame.
fits_rows <- function(call, rows) {
  rows <= .Machine$integer.max &&
    memory_room(call, rows_held * row_bytes * rows) >= rows_held * row_bytes * rows
}

# Stops unless `rows` rows can be held, saying so with `who` (a format for
# the count): first by memory, then by what a data frame can hold.
check_rows <- function(call, rows, who) {
  check_bytes(call, rows_held * row_bytes * rows, sprintf(who, rows),
              "the rows and the work of finding them")
  if (rows > .Machine$integer.max) {
    stop_vembrale(paste0(sprintf(paste0(who, " are too many rows: "), rows),
                         "a data frame has fewer than 2^31. Use a smaller radius, or fewer points."),
                  call = call)
  }
}
