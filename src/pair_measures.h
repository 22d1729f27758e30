// Pairwise distances of points with sizes: the numeric kernel.
//
// Plain C++ over caller-owned arrays. It knows nothing of R beyond the
// column-major layout of the matrices it fills.
#ifndef VEMBRALE_PAIR_MEASURES_H
#define VEMBRALE_PAIR_MEASURES_H

// How a point's size s becomes its half-extent h.
enum class SizeTransform {
  halve,      // h = s * 0.5
  root_halve  // h = sqrt(s) * 0.5, the root rounded first
};

// Fills the n x n column-major matrices L (size-weighted distances) and
// E (Euclidean distances) for the points (x[i], y[i]), i < n.
//
// On entry h[0, n) holds the sizes, on exit the half-extents. x and y are
// only read. Nothing past the first n elements of x, y or h is read or
// written, so the arrays may be longer. Cell (i, j) lies at offset
// i + j * n. For i != j:
//   E(i, j) = sqrt(dx * dx + dy * dy), dx = x[j] - x[i], dy = y[j] - y[i]
//   L(i, j) = (h[j] + h[i]) * E(i, j)
// with every operation rounded to double on its own (no fused multiply-add).
// Both diagonals are +0. Each unordered pair is evaluated once and both
// mirror cells get the same bits. Allocates nothing; does nothing if n <= 0.
template <SizeTransform T>
void lspairfill(int n, const double* x, const double* y, double* h,
                double* L, double* E);

extern template void lspairfill<SizeTransform::halve>(
    int, const double*, const double*, double*, double*, double*);
extern template void lspairfill<SizeTransform::root_halve>(
    int, const double*, const double*, double*, double*, double*);

#endif
