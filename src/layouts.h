// The layouts of the pair pass: the orders in which the cells are computed
// and stored. Each fills every cell of the n x n column-major matrices L and
// E from the points (x[i], y[i]) and the half-extents h[i], as lspairfill
// defines them, with the same bits.
#ifndef VEMBRALE_LAYOUTS_H
#define VEMBRALE_LAYOUTS_H

#include <cstddef>

namespace vembrale {

using index_t = std::ptrdiff_t;

// Tiles of column pairs, both cells of a pair stored as computed (tiles.cpp).
void fill_tiles(index_t n, const double* x, const double* y, const double* h,
                double* L, double* E);

// How many cells at a time the staged tiles compute off the diagonal.
enum class lanes { two, four };

// The most this build and this processor run: four where both have AVX
// (staged_tiles_avx.cpp). The only place that asks the processor; the
// router asks once per fill.
lanes staged_lanes();

// Staged tiles, written out as whole column runs with non-temporal stores,
// which send them past the caches to memory (staged_tiles.cpp); `width` is
// what staged_lanes() gave.
void fill_staged_tiles(index_t n, const double* x, const double* y,
                       const double* h, double* L, double* E, lanes width);

}  // namespace vembrale

#endif
