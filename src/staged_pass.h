// What the two passes of the staged tiles share, written once and compiled
// into each pass's own instruction set: the run streamer and the loop of a
// tile off the diagonal. staged_tiles.cpp includes it for the two-lane
// pass, staged_tiles_avx.cpp for the four-lane one; each file gets its own
// copy, with internal linkage, so that the two never meet. Before including
// it, the file defines
//   VEMBRALE_PASS_TARGET  the attribute of its functions: empty, or
//                         VEMBRALE_AVX;
// and, in an unnamed namespace of vembrale,
//   widest                the cells of its widest streamed store, 2 or 4;
//   stream_widest(dst, src)
//                         that store of src[0, widest) to dst, which is
//                         aligned to its size;
//   stage_columns(s, i0, j0, c, left, x, y, h)
//                         computes columns [c, c + width) of the tile into
//                         `s`, against all its rows, where `left` columns
//                         remain from c, and returns the width, at most
//                         `left`.
#ifndef VEMBRALE_STAGED_PASS_H
#define VEMBRALE_STAGED_PASS_H

#include <cstdint>

#include "staged_tiles.h"
#include "vec2.h"

namespace vembrale {
namespace {

// Every cell of the run goes out non-temporally, its ends included: a run
// end written with an ordinary store would fetch its line into the cache
// and write it back later, half of the time in a line that the neighbouring
// run then streams over. A single cell and then a pair bring dst to the
// alignment of the widest store, the body goes that many cells at a time,
// and a pair and a single cell finish it.
VEMBRALE_PASS_TARGET inline void put_run(double* dst, const double* src,
                                         index_t count) {
  constexpr std::uintptr_t pair_bytes = 2 * sizeof(double);
  constexpr std::uintptr_t widest_bytes = widest * sizeof(double);
  const auto misaligned = [dst](index_t k, std::uintptr_t bytes) {
    return reinterpret_cast<std::uintptr_t>(dst + k) % bytes != 0;
  };
  index_t k = 0;
  if (k < count && misaligned(k, pair_bytes)) {
    stream1(dst, src[0]);
    k = 1;
  }
  if (widest > 2 && k + 2 <= count && misaligned(k, widest_bytes)) {
    stream2(dst + k, load2(src + k));
    k += 2;
  }
  for (; k + widest <= count; k += widest) stream_widest(dst + k, src + k);
  if (widest > 2 && k + 2 <= count) {
    stream2(dst + k, load2(src + k));
    k += 2;
  }
  if (k < count) stream1(dst + k, src[k]);
}

// A tile off the diagonal (see off_diagonal_tile), computed a few columns
// at a time. Each finished column goes out at once, the mirror runs (each in
// column i0 + r from row j0 on) at the end.
VEMBRALE_PASS_TARGET inline void tile_off_diagonal(
    index_t n, const stage_sides& s, index_t i0, index_t j0, index_t cols,
    const double* x, const double* y, const double* h, double* L, double* E) {
  constexpr index_t rows = staged_tile;
  for (index_t c = 0; c < cols;) {
    const index_t width = stage_columns(s, i0, j0, c, cols - c, x, y, h);
    for (index_t k = 0; k < width; ++k) {
      const index_t at = i0 + (j0 + c + k) * n;
      put_run(E + at, s.col_e[(c + k) & s.col_mask], rows);
      put_run(L + at, s.col_l[(c + k) & s.col_mask], rows);
    }
    c += width;
  }
  for (index_t r = 0; r < rows; ++r) {
    put_run(E + j0 + (i0 + r) * n, s.mir_e[r], cols);
  }
  for (index_t r = 0; r < rows; ++r) {
    put_run(L + j0 + (i0 + r) * n, s.mir_l[r], cols);
  }
}

}  // namespace
}  // namespace vembrale

#endif
