# The defining formula in plain R. R rounds each operation on its own, so
# this gives the exact bits the compiled kernel must give. Cell (k, l) is
# point k of (x, y, size) against point l of (tx, ty, tsize):
# dx = tx[l] - x[k], d = sqrt(dx * dx + dy * dy), w = (h_t[l] + h[k]) * d.
reference_cells <- function(x, y, size, tx, ty, tsize, root = FALSE) {
  # A negative size under the root is NaN without a word, as in the kernel.
  h <- function(s) if (root) suppressWarnings(sqrt(s)) * 0.5 else s * 0.5
  dx <- outer(x, tx, function(xk, xl) xl - xk)
  dy <- outer(y, ty, function(yk, yl) yl - yk)
  d <- sqrt(dx * dx + dy * dy)
  list(lsd = outer(h(size), h(tsize), function(hk, hl) hl + hk) * d, eud = d)
}

# The formula for one set: cell (i, j), i < j, is computed in its defining
# orientation and mirrored below the diagonal.
reference_pairs <- function(x, y, size, root = FALSE) {
  mirror <- function(m) {
    low <- lower.tri(m)
    m[low] <- t(m)[low]
    diag(m) <- 0
    m
  }
  lapply(reference_cells(x, y, size, x, y, size, root), mirror)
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

# Rows (i, j, lsd, eud) of a search against the expected rows: the same
# indices, and each value the expected cell's bits, a NaN's sign and payload
# included (identical() takes any two NaNs for one).
expect_rows <- function(actual, expected, label) {
  expect_s3_class(actual, "data.frame")
  expect_identical(names(actual), c("i", "j", "lsd", "eud"), label = label)
  expect_identical(nrow(actual), nrow(expected), label = paste(label, "rows"))
  expect_identical(actual$i, expected$i, label = paste(label, "i"))
  expect_identical(actual$j, expected$j, label = paste(label, "j"))
  for (col in c("lsd", "eud")) {
    a <- actual[[col]]
    e <- expected[[col]]
    expect_null(attributes(a), label = paste(label, col, "attributes"))
    expect_identical(is.na(a), is.na(e), label = paste(label, col, "NA"))
    expect_identical(is.nan(a), is.nan(e), label = paste(label, col, "NaN, not NA"))
    expect_identical(bits(a), bits(unname(e)), label = paste(label, col, "bit for bit"))
  }
}
