# The point sets of bench/near.R, bench/floor.R and bench/back-to-back.R.

# n uniform points at `density` per unit^2 in a square of side `side`, sizes
# in [0.1, 0.5].
uniform <- function(n, density = 1, seed, side = sqrt(n / density)) {
  set.seed(seed)
  list(x = runif(n, 0, side), y = runif(n, 0, side), s = runif(n, 0.1, 0.5), side = side)
}

# The bei trees (1000 x 500 m) shifted by whole windows onto a nx x ny grid,
# sizes in [0.1, 0.5].
bei_tiled <- function(nx, ny, seed) {
  b <- spatstat.data::bei
  w <- diff(b$window$xrange)
  h <- diff(b$window$yrange)
  shift <- expand.grid(a = seq_len(nx) - 1, b = seq_len(ny) - 1)
  x <- as.vector(outer(b$x, shift$a * w, "+"))
  y <- as.vector(outer(b$y, shift$b * h, "+"))
  set.seed(seed)
  list(x = x, y = y, s = runif(length(x), 0.1, 0.5), xr = c(0, nx * w), yr = c(0, ny * h))
}
