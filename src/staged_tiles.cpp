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
// here.
#include "staged_tiles.h"

#include <cstdint>

#include "exact_ops.h"
#include "vec2.h"

namespace vembrale {
namespace {

constexpr index_t tile = staged_tile;

// The pair (i0 + r, j0 + c), i0 + r < j0 + c, in its defining orientation.
inline void stage_pair(const stage_sides& s, index_t i0, index_t j0,
                       index_t r, index_t c, const double* x, const double* y,
                       const double* h) {
  const index_t i = i0 + r, j = j0 + c;
  const double dx = sub1(x[j], x[i]);
  const double dy = sub1(y[j], y[i]);
  const double d = sqrt1(add1(mul1(dx, dx), mul1(dy, dy)));
  const double w = mul1(add1(h[j], h[i]), d);
  s.col_e[c & s.col_mask][r] = d;
  s.col_l[c & s.col_mask][r] = w;
  s.mir_e[r][c] = d;
  s.mir_l[r][c] = w;
}

// Rows [r, r + 2) against columns [c, c + 2), r and c even: the two columns'
// cells are pairs of rows, the mirror cells pairs of columns.
inline void stage_square(const stage_sides& s, index_t i0, index_t j0,
                         index_t r, index_t c, const double* x,
                         const double* y, const double* h) {
  const index_t i = i0 + r, j = j0 + c;
  const index_t c0 = c & s.col_mask, c1 = (c + 1) & s.col_mask;
  const vec2 xi = load2(x + i), yi = load2(y + i), hi = load2(h + i);
  vec2 dx = sub2(splat2(x[j]), xi), dy = sub2(splat2(y[j]), yi);
  const vec2 d0 = sqrt2(add2(mul2(dx, dx), mul2(dy, dy)));
  dx = sub2(splat2(x[j + 1]), xi);
  dy = sub2(splat2(y[j + 1]), yi);
  const vec2 d1 = sqrt2(add2(mul2(dx, dx), mul2(dy, dy)));
  const vec2 w0 = mul2(add2(splat2(h[j]), hi), d0);
  const vec2 w1 = mul2(add2(splat2(h[j + 1]), hi), d1);
  store2(&s.col_e[c0][r], d0);
  store2(&s.col_e[c1][r], d1);
  store2(&s.col_l[c0][r], w0);
  store2(&s.col_l[c1][r], w1);
  store2(&s.mir_e[r][c], low2(d0, d1));
  store2(&s.mir_e[r + 1][c], high2(d0, d1));
  store2(&s.mir_l[r][c], low2(w0, w1));
  store2(&s.mir_l[r + 1][c], high2(w0, w1));
}

// Every cell of the run goes out non-temporally, its ends included: a run
// end written with an ordinary store would fetch its line into the cache
// and write it back later, half of the time in a line that the neighbouring
// run then streams over. A run starting at 8 mod 16 bytes begins with one
// single-cell store, so the pairs are aligned as the pair store needs.
inline void put_run(double* dst, const double* src, index_t count) {
  constexpr std::uintptr_t pair_bytes = 2 * sizeof(double);
  index_t k = 0;
  if (count > 0 && reinterpret_cast<std::uintptr_t>(dst) % pair_bytes != 0) {
    stream1(dst, src[0]);
    k = 1;
  }
  for (; k + 2 <= count; k += 2) stream2(dst + k, load2(src + k));
  if (k < count) stream1(dst + k, src[k]);
}

// A tile off the diagonal (see off_diagonal_tile). Each finished column goes
// out at once, the mirror runs (each in column i0 + r from row j0 on) at
// the end.
void tile_off_diagonal(index_t n, const stage_sides& s, index_t i0,
                       index_t j0, index_t cols, const double* x,
                       const double* y, const double* h, double* L,
                       double* E) {
  constexpr index_t rows = tile;
  for (index_t c = 0; c < cols; c += 2) {
    const index_t width = cols - c < 2 ? cols - c : 2;
    if (width == 2) {
      for (index_t r = 0; r < rows; r += 2) {
        stage_square(s, i0, j0, r, c, x, y, h);
      }
    } else {
      for (index_t r = 0; r < rows; ++r) stage_pair(s, i0, j0, r, c, x, y, h);
    }
    for (index_t k = 0; k < width; ++k) {
      const index_t at = i0 + (j0 + c + k) * n;
      put_run(E + at, s.col_e[(c + k) & s.col_mask], rows);
      put_run(L + at, s.col_l[(c + k) & s.col_mask], rows);
    }
  }
  for (index_t r = 0; r < rows; ++r) {
    put_run(E + j0 + (i0 + r) * n, s.mir_e[r], cols);
  }
  for (index_t r = 0; r < rows; ++r) {
    put_run(L + j0 + (i0 + r) * n, s.mir_l[r], cols);
  }
}

// A tile on the diagonal, points [j0, j0 + cols), staged whole in `s`: the
// pairs above the diagonal, their mirrors below it and the zeros on it,
// then written out column by column.
void tile_diagonal(index_t n, const stage_sides& s, index_t j0, index_t cols,
                   const double* x, const double* y, const double* h,
                   double* L, double* E) {
  index_t c = 0;
  for (; c + 2 <= cols; c += 2) {
    for (index_t r = 0; r < c; r += 2) stage_square(s, j0, j0, r, c, x, y, h);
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

bool staged_tiles_four_lanes() { return four_lane_tile() != nullptr; }

// Column bands of `tile` columns from the left; in each, the row tiles from
// the top down to the diagonal.
void fill_staged_tiles(index_t n, const double* x, const double* y,
                       const double* h, double* L, double* E) {
  stage st;
  const off_diagonal_tile four_lanes = four_lane_tile();
  const off_diagonal_tile off_tile = four_lanes ? four_lanes : tile_off_diagonal;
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
