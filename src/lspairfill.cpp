// The pair pass and its router.
//
// Two layouts, each filling every cell with the same bits, from the one
// formula of pair_cells.h (and its four-lane form):
//  - tiles of column pairs (tiles.cpp), both cells of a pair stored as they
//    are computed;
//  - staged tiles (staged_tiles.cpp), computed into a buffer in the caches
//    and written out as whole column runs streamed past the caches, in
//    4 x 4 blocks where the processor has AVX.
// The staged tiles take the counts whose columns fall into few cache sets
// (columns_alias), where the tiles' stores evict their own half-written
// lines, and, where they run four lanes, every count from streamed_from on.
// The tiles take the rest: small results, which the caller then finds still
// cached, and, without AVX, the counts where their ordinary stores beat the
// two-lane staged pass.
// VEMBRALE_LAYOUT=tiles or =staged forces one layout for every count, so
// that test builds run each layout at any count.
#include "pair_measures.h"

#include "exact_ops.h"
#include "layouts.h"
#include "pages.h"

namespace vembrale {
namespace {

enum class layout { automatic, tiles, staged };

#if defined(VEMBRALE_LAYOUT)
constexpr layout forced_layout = layout::VEMBRALE_LAYOUT;
#else
constexpr layout forced_layout = layout::automatic;
#endif

// Whether the columns of an n x n matrix of doubles fall into few cache
// sets: n * 8 bytes is a multiple of 1 KiB, within 8 bytes of a multiple of
// 2 KiB, or within 16 bytes of one of 4 KiB. There the mirror stores of the
// tiles, 128 columns at once, evict their own half-written lines.
inline bool columns_alias(index_t n) {
  const index_t r = n % 512;
  return n % 128 == 0 || n % 256 == 1 || n % 256 == 255 || r == 2 ||
         r == 510;
}

// From this count on (about 19 MB of results, 16 n^2 bytes) the four-lane
// staged tiles, streaming past the caches, beat the tiles' ordinary stores;
// below it the tiles' results are still cached when the caller reads them.
constexpr index_t streamed_from = 1100;

template <SizeTransform T> inline double half_extent(double s);
template <> inline double half_extent<SizeTransform::halve>(double s) {
  return mul(s, 0.5);
}
template <> inline double half_extent<SizeTransform::root_halve>(double s) {
  return mul(root(s), 0.5);
}

}  // namespace
}  // namespace vembrale

template <SizeTransform T>
void lspairfill(int n_points, const double* x, const double* y, double* h,
                double* L, double* E) {
  using namespace vembrale;
  if (n_points <= 0) return;
  const index_t n = n_points;
  prepare_pages(L, n * n);
  prepare_pages(E, n * n);

  for (index_t i = 0; i < n; ++i) h[i] = half_extent<T>(h[i]);

  // The one question to the processor, asked once per call.
  const lanes width = staged_lanes();
  const bool staged =
      columns_alias(n) || (n >= streamed_from && width == lanes::four);
  const layout chosen = forced_layout != layout::automatic ? forced_layout
                        : staged                           ? layout::staged
                                                           : layout::tiles;
  if (chosen == layout::tiles) {
    fill_tiles(n, x, y, h, L, E);
  } else {
    fill_staged_tiles(n, x, y, h, L, E, width);
  }
}

template void lspairfill<SizeTransform::halve>(
    int, const double*, const double*, double*, double*, double*);
template void lspairfill<SizeTransform::root_halve>(
    int, const double*, const double*, double*, double*, double*);
