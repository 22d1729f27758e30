# The defining formula in plain R. R rounds each operation on its own, so
# this gives the exact bits the compiled kernel must give. Cell (i, j), i < j,
# is computed in its defining orientation and mirrored below the diagonal.
reference_pairs <- function(x, y, size, root = FALSE) {
  n <- length(x)
  # A negative size under the root is NaN without a word, as in the kernel.
  h <- if (root) suppressWarnings(sqrt(size)) * 0.5 else size * 0.5
  dx <- outer(x, x, function(xi, xj) xj - xi)
  dy <- outer(y, y, function(yi, yj) yj - yi)
  d <- sqrt(dx * dx + dy * dy)
  w <- outer(h, h, function(hi, hj) hj + hi) * d
  mirror <- function(m) {
    low <- lower.tri(m)
    m[low] <- t(m)[low]
    diag(m) <- 0
    m
  }
  list(lsd = mirror(w), eud = mirror(d))
}

pair_function <- function(root) if (root) lspairdistla else lspairdist

# Equal bit for bit, except that NA and NaN may stand for each other.
expect_same_bits <- function(actual, expected) {
  expect_identical(attributes(actual), attributes(expected))
  for (k in names(expected)) {
    a <- actual[[k]]
    e <- expected[[k]]
    expect_identical(attributes(a), attributes(e))
    expect_identical(is.na(a), is.na(e), label = paste0(k, ": where NA/NaN are"))
    ok <- !is.na(e)
    expect_true(identical(a[ok], e[ok], num.eq = FALSE),
                label = paste0(k, ": the non-NA cells, bit for bit"))
  }
}

# A vector's exact bytes, to compare before and after a call without sharing
# memory with it.
bits <- function(v) writeBin(v, raw())

call_entry <- function(routine, x, y, size) {
  .Call(routine, x, y, size, PACKAGE = "vembrale")
}
