// The pair loop written the plain way, one operation per statement, for the
// driver's reference output. Built with g++ -O0 -ffp-contract=off on x86-64,
// where every operation is a separately rounded SSE2 instruction.
#include <cmath>
#include <cstddef>

#include "../../src/pair_measures.h"

template <SizeTransform T>
void lspairfill(int n_points, const double* x, const double* y, double* h,
                double* L, double* E) {
  const std::ptrdiff_t n = n_points;
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    h[i] = T == SizeTransform::halve ? h[i] * 0.5 : std::sqrt(h[i]) * 0.5;
  }
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    L[i + i * n] = 0.0;
    E[i + i * n] = 0.0;
    for (std::ptrdiff_t j = i + 1; j < n; ++j) {
      const double dx = x[j] - x[i];
      const double dy = y[j] - y[i];
      const double dx2 = dx * dx;
      const double dy2 = dy * dy;
      const double d = std::sqrt(dx2 + dy2);
      const double hs = h[j] + h[i];
      const double w = hs * d;
      E[i + j * n] = d;
      E[j + i * n] = d;
      L[i + j * n] = w;
      L[j + i * n] = w;
    }
  }
}

template void lspairfill<SizeTransform::halve>(
    int, const double*, const double*, double*, double*, double*);
template void lspairfill<SizeTransform::root_halve>(
    int, const double*, const double*, double*, double*, double*);
