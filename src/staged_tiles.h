// The staging buffer of the staged tiles, shared by the two-lane pass
// (staged_tiles.cpp) and the four-lane one (staged_tiles_avx.cpp).
#ifndef VEMBRALE_STAGED_TILES_H
#define VEMBRALE_STAGED_TILES_H

#include "layouts.h"

namespace vembrale {

// Side of a tile, in cells; a multiple of 4, so that the 2 x 2 steps of
// the two-lane pass and the 4 x 4 blocks of the four-lane one tile it.
// Runs of this length keep the partly written lines at their two ends a
// small share of the lines written, and the stage (about 280 KiB) within a
// common L2.
constexpr index_t staged_tile = 128;

// Cells from one stage row to the next: one 64-byte line more than a tile
// side, so that the rows, which the mirror stores cross one per row, fall
// into different sets of the nearest cache instead of a few.
constexpr index_t stage_stride = staged_tile + 8;

// A tile's results. The column side holds the columns being computed, two
// or four at a time: col_e[c % 4][r] for cell (i0 + r, j0 + c) of E. The mirror side holds the
// whole tile, mir_e[r][c] for cell (j0 + c, i0 + r). The same for L. A tile
// on the diagonal keeps its whole square, both triangles and the zeros
// between, in the mirror side, and is written out from there as columns.
struct stage {
  alignas(64) double col_e[4][stage_stride];
  alignas(64) double col_l[4][stage_stride];
  alignas(64) double mir_e[staged_tile][stage_stride];
  alignas(64) double mir_l[staged_tile][stage_stride];
};

// Where one tile's cells go: the column side, whose column c is row
// c & col_mask, and the mirror side.
struct stage_sides {
  double (*col_e)[stage_stride];
  double (*col_l)[stage_stride];
  index_t col_mask;
  double (*mir_e)[stage_stride];
  double (*mir_l)[stage_stride];
};

// A tile off the diagonal: rows [i0, i0 + staged_tile) against columns
// [j0, j0 + cols), every row above every column, computed into `s` and
// written out as whole runs.
using off_diagonal_tile = void (*)(index_t n, const stage_sides& s,
                                   index_t i0, index_t j0, index_t cols,
                                   const double* x, const double* y,
                                   const double* h, double* L, double* E);

// The four-lane tile (staged_tiles_avx.cpp) where this build has it, else
// nullptr. It does not ask the processor; staged_lanes() does.
off_diagonal_tile four_lane_tile();

}  // namespace vembrale

#endif
