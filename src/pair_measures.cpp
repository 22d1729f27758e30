// The numeric kernel: both matrices in one tiled pass over the pairs.
#include "pair_measures.h"

#include <cstddef>
#include <cstdint>
#include <cmath>

#if defined(__linux__)
#include <sys/mman.h>
#endif

// Every result must be the separately rounded a*b + c of the definition, never
// a fused multiply-add, whatever flags a user compiles with. g++ in GNU modes
// fuses across statements by default (-ffp-contract=fast) and clang fuses
// within an expression (-ffp-contract=on), both wherever the target has FMA
// (-march=native on x86-64, and always on arm64). So contraction is switched
// off here, in the code. -ffast-math and clang's -ffp-contract=fast override
// this and are not supported.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace {

using index_t = std::ptrdiff_t;

// Side of the square tiles, in cells. A tile and its mirror in both matrices
// are 4 * 128 * 128 doubles (512 KiB), held in L2/L3 while their lines fill;
// 64 to 256 measured alike on x86-64, and 32 or less was slower.
constexpr index_t tile = 128;

template <SizeTransform T> inline double half_extent(double s);
template <> inline double half_extent<SizeTransform::halve>(double s) {
  return s * 0.5;
}
template <> inline double half_extent<SizeTransform::root_halve>(double s) {
  return std::sqrt(s) * 0.5;
}

inline index_t min_index(index_t a, index_t b) { return a < b ? a : b; }

// The matrices are fresh memory, not yet touched. Backing them with 2 MiB
// pages saves most of the page faults of the first write. Only the 2 MiB-
// aligned interior is advised (none, for matrices under 2 MiB), and a
// failure only costs speed, so it is ignored.
void advise_huge_pages(double* p, index_t count) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  const std::uintptr_t huge = std::uintptr_t(1) << 21;
  const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t end = begin + std::uintptr_t(count) * sizeof(double);
  const std::uintptr_t lo = (begin + huge - 1) & ~(huge - 1);
  const std::uintptr_t hi = end & ~(huge - 1);
  if (hi > lo) {
    (void) madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
  }
#else
  (void) p;
  (void) count;
#endif
}

// Pairs (i, j) for rows i in [i0, i1), all i < j: the pair in its defining
// orientation. Column j's cells form one contiguous run; the mirror cells
// (j, i) go one to a column, and fill whole cache lines across consecutive
// j of the same tile.
inline void fill_pairs(index_t n, index_t j, index_t i0, index_t i1,
                       const double* x, const double* y, const double* h,
                       double* L, double* E) {
  const double xj = x[j];
  const double yj = y[j];
  const double hj = h[j];
  double* Lj = L + j * n;
  double* Ej = E + j * n;
  for (index_t i = i0; i < i1; ++i) {
    const double dx = xj - x[i];
    const double dy = yj - y[i];
    const double d = std::sqrt(dx * dx + dy * dy);
    const double w = (hj + h[i]) * d;
    Ej[i] = d;
    Lj[i] = w;
    E[j + i * n] = d;
    L[j + i * n] = w;
  }
}

}  // namespace

template <SizeTransform T>
void lspairfill(int n_points, const double* x, const double* y, double* h,
                double* L, double* E) {
  if (n_points <= 0) return;
  const index_t n = n_points;
  advise_huge_pages(L, n * n);
  advise_huge_pages(E, n * n);

  for (index_t i = 0; i < n; ++i) h[i] = half_extent<T>(h[i]);

  // Column block [j0, j1) against row blocks [i0, i1) at or above it. A
  // plain row-by-row loop would write each mirror cell into a different
  // column and evict the line before its neighbours arrive; within one tile
  // the mirror writes stay on lines that are still in cache.
  for (index_t j0 = 0; j0 < n; j0 += tile) {
    const index_t j1 = min_index(j0 + tile, n);
    for (index_t i0 = 0; i0 < j1; i0 += tile) {
      const index_t i1 = min_index(i0 + tile, n);
      for (index_t j = j0; j < j1; ++j) {
        fill_pairs(n, j, i0, min_index(i1, j), x, y, h, L, E);
      }
    }
    for (index_t j = j0; j < j1; ++j) {
      L[j + j * n] = 0.0;
      E[j + j * n] = 0.0;
    }
  }
}

template void lspairfill<SizeTransform::halve>(
    int, const double*, const double*, double*, double*, double*);
template void lspairfill<SizeTransform::root_halve>(
    int, const double*, const double*, double*, double*, double*);
