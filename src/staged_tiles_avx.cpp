// The staged tiles' off-diagonal tiles in 4 x 4 blocks, on x86-64
// processors with AVX. The square root's throughput bounds the two-lane
// pass about as much as the streamed stores do, and the two do not overlap
// well; four lanes halve the one, and 32-byte streamed stores take half as
// many stores for the other. Every cell gets the bits the two-lane pass
// (staged_tiles.cpp) gives it.
//
// Only the functions of this file are compiled for AVX, and only where the
// processor and its system have it is four_lane_tile() not null.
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

// The distances of rows i + [0, 4) to point j.
VEMBRALE_AVX inline vec4 distances4(const double* x, const double* y,
                                    index_t j, vec4 xi, vec4 yi) {
  const vec4 dx = sub4(splat4(x[j]), xi), dy = sub4(splat4(y[j]), yi);
  return sqrt4(add4(mul4(dx, dx), mul4(dy, dy)));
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
  vec4 d0 = distances4(x, y, j, xi, yi), d1 = distances4(x, y, j + 1, xi, yi);
  vec4 d2 = distances4(x, y, j + 2, xi, yi), d3 = distances4(x, y, j + 3, xi, yi);
  vec4 w0 = mul4(add4(splat4(h[j]), hi), d0);
  vec4 w1 = mul4(add4(splat4(h[j + 1]), hi), d1);
  vec4 w2 = mul4(add4(splat4(h[j + 2]), hi), d2);
  vec4 w3 = mul4(add4(splat4(h[j + 3]), hi), d3);
  double(*const ce)[stage_stride] = s.col_e;
  double(*const cl)[stage_stride] = s.col_l;
  const index_t m = s.col_mask;
  store4(&ce[c & m][r], d0);
  store4(&ce[(c + 1) & m][r], d1);
  store4(&ce[(c + 2) & m][r], d2);
  store4(&ce[(c + 3) & m][r], d3);
  store4(&cl[c & m][r], w0);
  store4(&cl[(c + 1) & m][r], w1);
  store4(&cl[(c + 2) & m][r], w2);
  store4(&cl[(c + 3) & m][r], w3);
  transpose4(d0, d1, d2, d3);
  transpose4(w0, w1, w2, w3);
  store4(&s.mir_e[r][c], d0);
  store4(&s.mir_e[r + 1][c], d1);
  store4(&s.mir_e[r + 2][c], d2);
  store4(&s.mir_e[r + 3][c], d3);
  store4(&s.mir_l[r][c], w0);
  store4(&s.mir_l[r + 1][c], w1);
  store4(&s.mir_l[r + 2][c], w2);
  store4(&s.mir_l[r + 3][c], w3);
}

// Rows [r, r + 4) against column c alone: the last one to three columns
// of a count that is not a multiple of 4.
VEMBRALE_AVX inline void stage_column4(const stage_sides& s, index_t i0,
                                       index_t j0, index_t r, index_t c,
                                       const double* x, const double* y,
                                       const double* h) {
  const index_t i = i0 + r, j = j0 + c;
  const vec4 d = distances4(x, y, j, load4(x + i), load4(y + i));
  const vec4 w = mul4(add4(splat4(h[j]), load4(h + i)), d);
  store4(&s.col_e[c & s.col_mask][r], d);
  store4(&s.col_l[c & s.col_mask][r], w);
  scatter4(&s.mir_e[r][c], stage_stride, d);
  scatter4(&s.mir_l[r][c], stage_stride, w);
}

// Every cell of the run streamed, its ends included, as in the two-lane
// pass: a single cell and then a pair bring dst to 32 bytes, the body goes
// four cells at a time, and a pair and a single cell finish it.
VEMBRALE_AVX inline void put_run4(double* dst, const double* src,
                                  index_t count) {
  constexpr std::uintptr_t pair_bytes = 2 * sizeof(double);
  constexpr std::uintptr_t quad_bytes = 4 * sizeof(double);
  const auto at = [&](index_t k) { return reinterpret_cast<std::uintptr_t>(dst + k); };
  index_t k = 0;
  if (k < count && at(k) % pair_bytes != 0) {
    stream_cell(dst, src);
    k = 1;
  }
  if (k + 2 <= count && at(k) % quad_bytes != 0) {
    stream_pair(dst + k, src + k);
    k += 2;
  }
  for (; k + 4 <= count; k += 4) stream4(dst + k, src + k);
  if (k + 2 <= count) {
    stream_pair(dst + k, src + k);
    k += 2;
  }
  if (k < count) stream_cell(dst + k, src + k);
}

VEMBRALE_AVX void tile_off_diagonal_avx(index_t n, const stage_sides& s,
                                        index_t i0, index_t j0, index_t cols,
                                        const double* x, const double* y,
                                        const double* h, double* L,
                                        double* E) {
  for (index_t c = 0; c < cols;) {
    const index_t width = cols - c < 4 ? 1 : 4;
    if (width == 4) {
      for (index_t r = 0; r < rows; r += 4) stage_block4(s, i0, j0, r, c, x, y, h);
    } else {
      for (index_t r = 0; r < rows; r += 4) stage_column4(s, i0, j0, r, c, x, y, h);
    }
    for (index_t k = 0; k < width; ++k) {
      const index_t at = i0 + (j0 + c + k) * n;
      put_run4(E + at, s.col_e[(c + k) & s.col_mask], rows);
      put_run4(L + at, s.col_l[(c + k) & s.col_mask], rows);
    }
    c += width;
  }
  for (index_t r = 0; r < rows; ++r) put_run4(E + j0 + (i0 + r) * n, s.mir_e[r], cols);
  for (index_t r = 0; r < rows; ++r) put_run4(L + j0 + (i0 + r) * n, s.mir_l[r], cols);
  end_four_lanes();
}

// AVX on the processor, with the system saving the registers it needs.
bool processor_has_avx() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx");
}

}  // namespace

off_diagonal_tile four_lane_tile() {
  const bool on = forced_isa == isa::avx ||
                  (forced_isa == isa::automatic && processor_has_avx());
  return on ? tile_off_diagonal_avx : nullptr;
}

#else

off_diagonal_tile four_lane_tile() { return nullptr; }

#endif

}  // namespace vembrale
