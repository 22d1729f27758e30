// The staged tiles' off-diagonal tiles in 4 x 4 blocks, on x86-64
// processors with AVX. The square root's throughput bounds the two-lane
// pass about as much as the streamed stores do, and the two do not overlap
// well; four lanes halve the one, and 32-byte streamed stores take half as
// many stores for the other. Every cell gets the bits the two-lane pass
// (staged_tiles.cpp) gives it; the run streamer and the tile's loop are
// that pass's (staged_pass.h), compiled here for AVX.
//
// Only the functions of this file are compiled for AVX. staged_lanes()
// asks the processor and its system whether they run it.
// VEMBRALE_ISA=sse2 leaves the four lanes out, =avx takes them without
// asking the processor, so that test builds run either pass at any count.
#include "staged_tiles.h"

#include "vec4_avx.h"

namespace vembrale {

#if defined(VEMBRALE_VEC4_AVX)
namespace {

enum class isa { automatic, sse2, avx };

#if defined(VEMBRALE_ISA)
constexpr isa forced_isa = isa::VEMBRALE_ISA;
#else
constexpr isa forced_isa = isa::automatic;
#endif

constexpr index_t rows = staged_tile;

// The cells of rows i + [0, 4) against the point j: pair_cells.h's formula,
// with its operand order, four lanes at a time.
VEMBRALE_AVX inline void pair_cells4(const double* x, const double* y,
                                     const double* h, index_t j, vec4 xi,
                                     vec4 yi, vec4 hi, vec4& e, vec4& l) {
  const vec4 dx = sub4(splat4(x[j]), xi), dy = sub4(splat4(y[j]), yi);
  e = sqrt4(add4(mul4(dx, dx), mul4(dy, dy)));
  l = mul4(add4(splat4(h[j]), hi), e);
}

// Rows [r, r + 4) against columns [c, c + 4), r and c multiples of 4: the
// columns' cells are runs of four rows, and the mirror cells, transposed in
// registers, runs of four columns, so each matrix takes eight 32-byte
// stores into the stage.
VEMBRALE_AVX inline void stage_block4(const stage_sides& s, index_t i0,
                                      index_t j0, index_t r, index_t c,
                                      const double* x, const double* y,
                                      const double* h) {
  const index_t i = i0 + r, j = j0 + c;
  const vec4 xi = load4(x + i), yi = load4(y + i), hi = load4(h + i);
  vec4 e0, l0, e1, l1, e2, l2, e3, l3;
  pair_cells4(x, y, h, j, xi, yi, hi, e0, l0);
  pair_cells4(x, y, h, j + 1, xi, yi, hi, e1, l1);
  pair_cells4(x, y, h, j + 2, xi, yi, hi, e2, l2);
  pair_cells4(x, y, h, j + 3, xi, yi, hi, e3, l3);
  double(*const ce)[stage_stride] = s.col_e;
  double(*const cl)[stage_stride] = s.col_l;
  const index_t m = s.col_mask;
  store4(&ce[c & m][r], e0);
  store4(&ce[(c + 1) & m][r], e1);
  store4(&ce[(c + 2) & m][r], e2);
  store4(&ce[(c + 3) & m][r], e3);
  store4(&cl[c & m][r], l0);
  store4(&cl[(c + 1) & m][r], l1);
  store4(&cl[(c + 2) & m][r], l2);
  store4(&cl[(c + 3) & m][r], l3);
  transpose4(e0, e1, e2, e3);
  transpose4(l0, l1, l2, l3);
  store4(&s.mir_e[r][c], e0);
  store4(&s.mir_e[r + 1][c], e1);
  store4(&s.mir_e[r + 2][c], e2);
  store4(&s.mir_e[r + 3][c], e3);
  store4(&s.mir_l[r][c], l0);
  store4(&s.mir_l[r + 1][c], l1);
  store4(&s.mir_l[r + 2][c], l2);
  store4(&s.mir_l[r + 3][c], l3);
}

// Rows [r, r + 4) against column c alone: the last one to three columns
// of a count that is not a multiple of 4.
VEMBRALE_AVX inline void stage_column4(const stage_sides& s, index_t i0,
                                       index_t j0, index_t r, index_t c,
                                       const double* x, const double* y,
                                       const double* h) {
  const index_t i = i0 + r, j = j0 + c;
  vec4 e, l;
  pair_cells4(x, y, h, j, load4(x + i), load4(y + i), load4(h + i), e, l);
  store4(&s.col_e[c & s.col_mask][r], e);
  store4(&s.col_l[c & s.col_mask][r], l);
  scatter4(&s.mir_e[r][c], stage_stride, e);
  scatter4(&s.mir_l[r][c], stage_stride, l);
}

// The pass's widest streamed store, for staged_pass.h.
constexpr index_t widest = 4;
VEMBRALE_AVX inline void stream_widest(double* dst, const double* src) {
  stream4(dst, load4(src));
}

// Columns [c, c + 4), or c alone where fewer than four remain (see
// staged_pass.h).
VEMBRALE_AVX inline index_t stage_columns(const stage_sides& s, index_t i0,
                                          index_t j0, index_t c, index_t left,
                                          const double* x, const double* y,
                                          const double* h) {
  if (left < 4) {
    for (index_t r = 0; r < rows; r += 4) stage_column4(s, i0, j0, r, c, x, y, h);
    return 1;
  }
  for (index_t r = 0; r < rows; r += 4) stage_block4(s, i0, j0, r, c, x, y, h);
  return 4;
}

}  // namespace
}  // namespace vembrale

#define VEMBRALE_PASS_TARGET VEMBRALE_AVX
#include "staged_pass.h"

namespace vembrale {
namespace {

VEMBRALE_AVX void tile_off_diagonal_avx(index_t n, const stage_sides& s,
                                        index_t i0, index_t j0, index_t cols,
                                        const double* x, const double* y,
                                        const double* h, double* L,
                                        double* E) {
  tile_off_diagonal(n, s, i0, j0, cols, x, y, h, L, E);
  end_four_lanes();
}

// AVX on the processor, with the system saving the registers it needs.
bool processor_has_avx() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx");
}

}  // namespace

lanes staged_lanes() {
  const bool on = forced_isa == isa::avx ||
                  (forced_isa == isa::automatic && processor_has_avx());
  return on ? lanes::four : lanes::two;
}

off_diagonal_tile four_lane_tile() { return tile_off_diagonal_avx; }

#else

lanes staged_lanes() { return lanes::two; }

off_diagonal_tile four_lane_tile() { return nullptr; }

#endif

}  // namespace vembrale
