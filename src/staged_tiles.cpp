// Staged tiles: the pairs in square tiles of `tile` x `tile` cells, computed
// into a staging buffer that stays in the caches and written out as whole
// runs: one per column of the tile, and one per column of its mirror tile
// across the diagonal. Runs written whole keep the stores sequential, which
// a pattern that alternates between a column and its mirror row does not;
// streamed, they also skip reading in the lines they overwrite.
//
// A tile is computed one column pair at a time; after each pair its two
// column runs are complete and go out at once, while the stage holds them
// in the nearest cache. The mirror runs go out when the tile is done. Where
// the processor has AVX, the tiles off the diagonal are computed four rows
// and four columns at a time (staged_tiles_avx.cpp); the diagonal ones stay
// here. The run streamer and the loop of a tile off the diagonal are
// written once for both passes (staged_pass.h).
#include "staged_tiles.h"

#include "pair_cells.h"
#include "vec2.h"

namespace vembrale {
namespace {

constexpr index_t tile = staged_tile;

// The pair (i0 + r, j0 + c), i0 + r < j0 + c, in its defining orientation.
inline void stage_pair(const stage_sides& s, index_t i0, index_t j0,
                       index_t r, index_t c, const double* x, const double* y,
                       const double* h) {
  const index_t i = i0 + r, j = j0 + c;
  double e, l;
  pair_cells(x[j], y[j], h[j], x[i], y[i], h[i], e, l);
  s.col_e[c & s.col_mask][r] = e;
  s.col_l[c & s.col_mask][r] = l;
  s.mir_e[r][c] = e;
  s.mir_l[r][c] = l;
}

// Columns j and j + 1 of a tile, each value in both lanes. They are read
// once per column pair: the stage's stores might alias x, y and h, so
// reads inside the row loop would be repeated for every row pair.
struct column_pair {
  vec2 x0, y0, h0, x1, y1, h1;
};
inline column_pair column_pair_at(index_t j, const double* x, const double* y,
                                  const double* h) {
  return {splat2(x[j]),     splat2(y[j]),     splat2(h[j]),
          splat2(x[j + 1]), splat2(y[j + 1]), splat2(h[j + 1])};
}

// Rows [r, r + 2) against columns [c, c + 2), r and c even, the columns'
// values in `p`: the two columns' cells are pairs of rows, the mirror cells
// pairs of columns.
inline void stage_square(const stage_sides& s, index_t i0, index_t r,
                         index_t c, const column_pair& p, const double* x,
                         const double* y, const double* h) {
  const index_t i = i0 + r;
  const index_t c0 = c & s.col_mask, c1 = (c + 1) & s.col_mask;
  const vec2 xi = load2(x + i), yi = load2(y + i), hi = load2(h + i);
  vec2 e0, l0, e1, l1;
  pair_cells(p.x0, p.y0, p.h0, xi, yi, hi, e0, l0);
  pair_cells(p.x1, p.y1, p.h1, xi, yi, hi, e1, l1);
  store2(&s.col_e[c0][r], e0);
  store2(&s.col_e[c1][r], e1);
  store2(&s.col_l[c0][r], l0);
  store2(&s.col_l[c1][r], l1);
  store2(&s.mir_e[r][c], low2(e0, e1));
  store2(&s.mir_e[r + 1][c], high2(e0, e1));
  store2(&s.mir_l[r][c], low2(l0, l1));
  store2(&s.mir_l[r + 1][c], high2(l0, l1));
}

// The pass's widest streamed store, for staged_pass.h.
constexpr index_t widest = 2;
inline void stream_widest(double* dst, const double* src) {
  stream2(dst, load2(src));
}

// Columns [c, c + 2), or c alone where it is the last (see staged_pass.h).
index_t stage_columns(const stage_sides& s, index_t i0, index_t j0, index_t c,
                      index_t left, const double* x, const double* y,
                      const double* h) {
  if (left < 2) {
    for (index_t r = 0; r < tile; ++r) stage_pair(s, i0, j0, r, c, x, y, h);
    return 1;
  }
  const column_pair p = column_pair_at(j0 + c, x, y, h);
  for (index_t r = 0; r < tile; r += 2) stage_square(s, i0, r, c, p, x, y, h);
  return 2;
}

}  // namespace
}  // namespace vembrale

#define VEMBRALE_PASS_TARGET
#include "staged_pass.h"

namespace vembrale {
namespace {

// A tile on the diagonal, points [j0, j0 + cols), staged whole in `s`: the
// pairs above the diagonal, their mirrors below it and the zeros on it,
// then written out column by column.
void tile_diagonal(index_t n, const stage_sides& s, index_t j0, index_t cols,
                   const double* x, const double* y, const double* h,
                   double* L, double* E) {
  index_t c = 0;
  for (; c + 2 <= cols; c += 2) {
    const column_pair p = column_pair_at(j0 + c, x, y, h);
    for (index_t r = 0; r < c; r += 2) stage_square(s, j0, r, c, p, x, y, h);
    stage_pair(s, j0, j0, c, c + 1, x, y, h);
  }
  if (c < cols) {
    for (index_t r = 0; r < c; ++r) stage_pair(s, j0, j0, r, c, x, y, h);
  }
  for (c = 0; c < cols; ++c) {
    s.col_e[c][c] = 0.0;
    s.col_l[c][c] = 0.0;
    const index_t at = j0 + (j0 + c) * n;
    put_run(E + at, s.col_e[c], cols);
    put_run(L + at, s.col_l[c], cols);
  }
}

}  // namespace

// Column bands of `tile` columns from the left; in each, the row tiles from
// the top down to the diagonal.
void fill_staged_tiles(index_t n, const double* x, const double* y,
                       const double* h, double* L, double* E, lanes width) {
  stage st;
  const off_diagonal_tile four = width == lanes::four ? four_lane_tile() : nullptr;
  const off_diagonal_tile off_tile = four ? four : tile_off_diagonal;
  constexpr index_t four_columns = 3, all_columns = ~index_t(0);
  const stage_sides off = {st.col_e, st.col_l, four_columns, st.mir_e,
                           st.mir_l};
  const stage_sides diagonal = {st.mir_e, st.mir_l, all_columns, st.mir_e,
                                st.mir_l};
  for (index_t j0 = 0; j0 < n; j0 += tile) {
    const index_t cols = n - j0 < tile ? n - j0 : tile;
    for (index_t i0 = 0; i0 < j0; i0 += tile) {
      off_tile(n, off, i0, j0, cols, x, y, h, L, E);
    }
    tile_diagonal(n, diagonal, j0, cols, x, y, h, L, E);
  }
  stream_fence();
}

}  // namespace vembrale
