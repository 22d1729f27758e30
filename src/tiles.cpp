// Tiles of column pairs: the pairs in tiles of `tile` x `tile` cells, each
// column pair of a tile two rows at a time, both cells of every pair stored
// as they are computed. The cell (i, j) and its mirror (j, i) lie n cells
// apart; within one tile the mirror stores stay on lines still in cache.
#include "layouts.h"

#include "pair_cells.h"
#include "vec2.h"

namespace vembrale {
namespace {

// Side of the square tiles, in cells. A tile and its mirror, in both
// matrices, are 4 * 128 * 128 doubles (512 KiB).
constexpr index_t tile = 128;

inline index_t min_index(index_t a, index_t b) { return a < b ? a : b; }

// A hint to fetch the line holding p for writing; it never faults.
inline void prefetch_for_write(const double* p) {
#if defined(__GNUC__)
  __builtin_prefetch(p, 1, 3);
#else
  (void) p;
#endif
}

// One pair (i, j), i < j, in its defining orientation.
inline void fill_pair(index_t n, index_t i, index_t j, const double* x,
                      const double* y, const double* h, double* L,
                      double* E) {
  double e, l;
  pair_cells(x[j], y[j], h[j], x[i], y[i], h[i], e, l);
  E[i + j * n] = e;
  L[i + j * n] = l;
  E[j + i * n] = e;
  L[j + i * n] = l;
}

// The mirror cells of a tile are written 16 bytes at a time into 128 columns
// at once, a pattern the hardware prefetchers do not follow, so each line
// would otherwise be fetched only when its first store stalls. Each column
// pair asks for the lines this many rows further down the same columns,
// which the column pairs 8 steps later write.
constexpr index_t mirror_ahead = 16;

// Pairs (i, j) for columns j, j + 1 and rows i in [i0, i1), all i < j:
// two rows by two columns at a time. The two columns' cells are contiguous
// runs; the mirror cells (j, i) and (j + 1, i) are adjacent in column i, so
// each 2 x 2 block is four 16-byte stores per matrix, and the mirror lines
// fill across consecutive column pairs of the same tile.
//
// Each pass also prefetches. `ahead` is the row offset of the mirror lines
// to fetch: mirror_ahead, or 0 when that row lies beyond the tile. `next` is
// the offset from column j to the next column pair of the tile, 2 * n, or 0
// when there is none: its runs start afresh each pass, before the hardware
// prefetcher has picked them up, so they are fetched one pass early, one
// line in every eight rows.
inline void fill_column_pair(index_t n, index_t j, index_t ahead, index_t next,
                             index_t i0, index_t i1, const double* x,
                             const double* y, const double* h, double* L,
                             double* E) {
  const vec2 x0 = splat2(x[j]), y0 = splat2(y[j]), h0 = splat2(h[j]);
  const vec2 x1 = splat2(x[j + 1]), y1 = splat2(y[j + 1]),
             h1 = splat2(h[j + 1]);
  double* E0 = E + j * n;
  double* L0 = L + j * n;
  double* E1 = E0 + n;
  double* L1 = L0 + n;
  index_t i = i0;
  for (; i + 2 <= i1; i += 2) {
    const vec2 xi = load2(x + i), yi = load2(y + i), hi = load2(h + i);
    vec2 e0, l0, e1, l1;
    pair_cells(x0, y0, h0, xi, yi, hi, e0, l0);
    pair_cells(x1, y1, h1, xi, yi, hi, e1, l1);
    store2(E0 + i, e0);
    store2(E1 + i, e1);
    store2(L0 + i, l0);
    store2(L1 + i, l1);
    if (((i - i0) & 7) == 0) {
      prefetch_for_write(E0 + next + i);
      prefetch_for_write(E1 + next + i);
      prefetch_for_write(L0 + next + i);
      prefetch_for_write(L1 + next + i);
    }
    prefetch_for_write(E + j + ahead + i * n);
    prefetch_for_write(E + j + ahead + (i + 1) * n);
    prefetch_for_write(L + j + ahead + i * n);
    prefetch_for_write(L + j + ahead + (i + 1) * n);
    store2(E + j + i * n, low2(e0, e1));
    store2(E + j + (i + 1) * n, high2(e0, e1));
    store2(L + j + i * n, low2(l0, l1));
    store2(L + j + (i + 1) * n, high2(l0, l1));
  }
  for (; i < i1; ++i) {
    fill_pair(n, i, j, x, y, h, L, E);
    fill_pair(n, i, j + 1, x, y, h, L, E);
  }
}

}  // namespace

void fill_tiles(index_t n, const double* x, const double* y, const double* h,
                double* L, double* E) {
  // Column tile [j0, j1) against row tiles [i0, i1) at or above it. A
  // plain row-by-row loop would write each mirror cell into a different
  // column and evict the line before its neighbours arrive; within one tile
  // the mirror writes stay on lines that are still in cache.
  for (index_t j0 = 0; j0 < n; j0 += tile) {
    const index_t j1 = min_index(j0 + tile, n);
    for (index_t i0 = 0; i0 < j1; i0 += tile) {
      const index_t i1 = min_index(i0 + tile, n);
      index_t j = j0;
      // Rows i0 <= i < min(i1, j) pair with both columns j and j + 1; in a
      // tile on the diagonal, row j then pairs with column j + 1 alone.
      for (; j + 2 <= j1; j += 2) {
        const index_t top = min_index(i1, j);
        const index_t ahead = j + mirror_ahead < j1 ? mirror_ahead : 0;
        const index_t next = j + 3 < j1 ? 2 * n : 0;
        if (top > i0) {
          fill_column_pair(n, j, ahead, next, i0, top, x, y, h, L, E);
        }
        if (j >= i0 && j < i1) fill_pair(n, j, j + 1, x, y, h, L, E);
      }
      if (j < j1) {
        for (index_t i = i0; i < min_index(i1, j); ++i) {
          fill_pair(n, i, j, x, y, h, L, E);
        }
      }
    }
    for (index_t j = j0; j < j1; ++j) {
      L[j + j * n] = 0.0;
      E[j + j * n] = 0.0;
    }
  }
}

}  // namespace vembrale
