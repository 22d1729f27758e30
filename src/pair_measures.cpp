// The numeric kernel: both matrices in one pass over the pairs.
//
// Each pair is computed once and written to its cell (i, j) and its mirror
// cell (j, i), which lie n cells apart in memory. Two layouts of the pass:
//  - tiles of 128 x 128 cells, two columns at a time, both cells stored as
//    they are computed (fill_tiles);
//  - for counts whose columns fall into few cache sets (multiples of 128,
//    and the counts next to multiples of 256 and 512), 8 x 8 blocks whose
//    8-cell runs are stored whole, each block while the next is computed
//    (fill_blocks), with AVX where the processor has it.
#include "pair_measures.h"

#include <cstddef>
#include <cstdint>
#include <cmath>

// VEMBRALE_PLAIN_VEC2 selects the portable pair on any target, so that the
// path other targets take can be checked on this one.
#if defined(__SSE2__) && !defined(VEMBRALE_PLAIN_VEC2)
#define VEMBRALE_VEC2_SSE2 1
#include <emmintrin.h>
#elif defined(__aarch64__) && defined(__ARM_NEON) && !defined(VEMBRALE_PLAIN_VEC2)
#define VEMBRALE_VEC2_NEON 1
#include <arm_neon.h>
#endif

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

using index_t = std::ptrdiff_t;

// Exact arithmetic whatever the flags.
//
// Every result must be the separately rounded IEEE operation of the
// definition. Flags in a user's Makevars can break that: -ffp-contract=fast
// (g++'s default in GNU modes, and clang's under -ffast-math) fuses a product
// into a following sum, overriding any pragma; -ffast-math may reassociate,
// and on some targets replaces a square root by a reciprocal estimate. So
// each product, sum and difference passes through pin(), an empty asm that
// claims to change its operand in a register. The compiler must then round
// the operation as written and cannot fuse, reorder or estimate across it;
// the asm emits no instruction. Square roots are the hardware instruction,
// named in asm, which is the correctly rounded IEEE root on each target.
// The asm also hides the values from -ffinite-math-only reasoning: NaN and
// Inf flow through the same instructions as any other value.
#if defined(__GNUC__) && (defined(__x86_64__) || (defined(__i386__) && defined(__SSE2_MATH__)))
#define VEMBRALE_FP_REG "x"
#if defined(__AVX__)
#define VEMBRALE_SQRT_SD "vsqrtsd %0, %0, %0"
#else
#define VEMBRALE_SQRT_SD "sqrtsd %0, %0"
#endif
#elif defined(__GNUC__) && defined(__aarch64__)
#define VEMBRALE_FP_REG "w"
#define VEMBRALE_SQRT_SD "fsqrt %d0, %d0"
#elif defined(__GNUC__) && defined(__powerpc64__)
#define VEMBRALE_FP_REG "d"
#define VEMBRALE_SQRT_SD "fsqrt %0, %0"
#elif defined(__GNUC__) && defined(__s390x__)
#define VEMBRALE_FP_REG "f"
#define VEMBRALE_SQRT_SD "sqdbr %0, %0"
#elif defined(__GNUC__) && defined(__riscv) && defined(__riscv_flen) && __riscv_flen >= 64
#define VEMBRALE_FP_REG "f"
#define VEMBRALE_SQRT_SD "fsqrt.d %0, %0"
#endif

#if defined(VEMBRALE_FP_REG)
inline double pin(double v) {
  __asm__("" : "+" VEMBRALE_FP_REG(v));
  return v;
}
inline double sqrt1(double v) {
  __asm__(VEMBRALE_SQRT_SD : "+" VEMBRALE_FP_REG(v));
  return v;
}
#elif defined(__GNUC__)
// Other targets: a trip through memory, which also rounds away any excess
// precision of x87-style registers.
inline double pin(double v) {
  __asm__("" : "+m"(v));
  return v;
}
inline double sqrt1(double v) { return pin(std::sqrt(pin(v))); }
#else
inline double pin(double v) {
  volatile double t = v;
  return t;
}
inline double sqrt1(double v) { return pin(std::sqrt(pin(v))); }
#endif

inline double sub1(double a, double b) { return pin(a - b); }
inline double add1(double a, double b) { return pin(a + b); }
inline double mul1(double a, double b) { return pin(a * b); }

// Two doubles in one register. Each operation rounds each lane exactly as
// the scalar operation would, and is pinned the same way, so the vector path
// gives the scalar path's bits. SSE2 is part of x86-64 and NEON of arm64;
// other targets use the plain pair.
#if defined(VEMBRALE_VEC2_SSE2)
using vec2 = __m128d;
inline vec2 pin2(vec2 v) {
  __asm__("" : "+x"(v));
  return v;
}
inline vec2 load2(const double* p) { return _mm_loadu_pd(p); }
inline vec2 splat2(double v) { return _mm_set1_pd(v); }
inline vec2 sub2(vec2 a, vec2 b) { return pin2(_mm_sub_pd(a, b)); }
inline vec2 add2(vec2 a, vec2 b) { return pin2(_mm_add_pd(a, b)); }
inline vec2 mul2(vec2 a, vec2 b) { return pin2(_mm_mul_pd(a, b)); }
inline vec2 sqrt2(vec2 a) {
#if defined(__AVX__)
  __asm__("vsqrtpd %0, %0" : "+x"(a));
#else
  __asm__("sqrtpd %0, %0" : "+x"(a));
#endif
  return a;
}
inline vec2 low2(vec2 a, vec2 b) { return _mm_unpacklo_pd(a, b); }
inline vec2 high2(vec2 a, vec2 b) { return _mm_unpackhi_pd(a, b); }
inline void store2(double* p, vec2 v) { _mm_storeu_pd(p, v); }
#elif defined(VEMBRALE_VEC2_NEON)
using vec2 = float64x2_t;
inline vec2 pin2(vec2 v) {
  __asm__("" : "+w"(v));
  return v;
}
inline vec2 load2(const double* p) { return vld1q_f64(p); }
inline vec2 splat2(double v) { return vdupq_n_f64(v); }
inline vec2 sub2(vec2 a, vec2 b) { return pin2(vsubq_f64(a, b)); }
inline vec2 add2(vec2 a, vec2 b) { return pin2(vaddq_f64(a, b)); }
inline vec2 mul2(vec2 a, vec2 b) { return pin2(vmulq_f64(a, b)); }
inline vec2 sqrt2(vec2 a) {
  __asm__("fsqrt %0.2d, %0.2d" : "+w"(a));
  return a;
}
inline vec2 low2(vec2 a, vec2 b) { return vzip1q_f64(a, b); }
inline vec2 high2(vec2 a, vec2 b) { return vzip2q_f64(a, b); }
inline void store2(double* p, vec2 v) { vst1q_f64(p, v); }
#else
struct vec2 {
  double lo, hi;
};
inline vec2 load2(const double* p) { return {p[0], p[1]}; }
inline vec2 splat2(double v) { return {v, v}; }
inline vec2 sub2(vec2 a, vec2 b) { return {sub1(a.lo, b.lo), sub1(a.hi, b.hi)}; }
inline vec2 add2(vec2 a, vec2 b) { return {add1(a.lo, b.lo), add1(a.hi, b.hi)}; }
inline vec2 mul2(vec2 a, vec2 b) { return {mul1(a.lo, b.lo), mul1(a.hi, b.hi)}; }
inline vec2 sqrt2(vec2 a) { return {sqrt1(a.lo), sqrt1(a.hi)}; }
inline vec2 low2(vec2 a, vec2 b) { return {a.lo, b.lo}; }
inline vec2 high2(vec2 a, vec2 b) { return {a.hi, b.hi}; }
inline void store2(double* p, vec2 v) {
  p[0] = v.lo;
  p[1] = v.hi;
}
#endif

// Side of the square blocks, in cells: eight doubles are one 64-byte line.
constexpr index_t block = 8;

// Side of the square tiles, in cells, a multiple of the block. A tile and its
// mirror, in both matrices, are 4 * 128 * 128 doubles (512 KiB); a line that
// two blocks share, when n is not a multiple of 8, is completed while it is
// still in cache.
constexpr index_t tile = 128;

// Prefetch distances: runs stored this many steps (of 16 per block) later
// are fetched into the nearest cache; blocks this many blocks later, further
// out. Distances of 2 to 8 steps and 1 to 4 blocks measured alike.
constexpr index_t near_steps = 4;
constexpr index_t far_blocks = 2;

template <SizeTransform T> inline double half_extent(double s);
template <> inline double half_extent<SizeTransform::halve>(double s) {
  return mul1(s, 0.5);
}
template <> inline double half_extent<SizeTransform::root_halve>(double s) {
  return mul1(sqrt1(s), 0.5);
}

inline index_t min_index(index_t a, index_t b) { return a < b ? a : b; }
inline index_t max_index(index_t a, index_t b) { return a > b ? a : b; }

// A hint to fetch the line holding p for writing; it never faults.
inline void prefetch_for_write(const double* p) {
#if defined(__GNUC__)
  __builtin_prefetch(p, 1, 3);
#else
  (void) p;
#endif
}

#if defined(__linux__)
struct page_span {
  void* begin;
  std::size_t bytes;
};

// The whole pages of `page` bytes, a power of two, inside [p, p + count).
page_span whole_pages(double* p, index_t count, std::uintptr_t page) {
  const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t end = begin + std::uintptr_t(count) * sizeof(double);
  const std::uintptr_t lo = (begin + page - 1) & ~(page - 1);
  const std::uintptr_t hi = end & ~(page - 1);
  if (hi <= lo) return {nullptr, 0};
  return {reinterpret_cast<void*>(lo), hi - lo};
}
#endif

// The matrices are fresh memory, not yet touched. Backing their 2 MiB-aligned
// interior with huge pages saves most of the page faults of the first write,
// and faulting every page in with one call costs less than taking the faults
// one at a time (about 1.5 against 2.6 us per 4 KiB page on a virtual
// machine). Both only change speed, so failures (older kernels, other
// systems) are ignored; every cell is written afterwards either way.
void prepare_pages(double* p, index_t count) {
#if defined(__linux__)
#if defined(MADV_HUGEPAGE)
  const page_span huge = whole_pages(p, count, std::uintptr_t(1) << 21);
  if (huge.bytes > 0) (void) madvise(huge.begin, huge.bytes, MADV_HUGEPAGE);
#endif
#if defined(MADV_POPULATE_WRITE)
  // Matrices under 1 MiB usually come from pages malloc already holds, where
  // the call only adds its own cost (tens of microseconds at n = 100).
  const long page = sysconf(_SC_PAGESIZE);
  const page_span pages =
      whole_pages(p, count, page > 0 ? std::uintptr_t(page) : 4096);
  if (pages.bytes >= (std::size_t(1) << 20)) {
    (void) madvise(pages.begin, pages.bytes, MADV_POPULATE_WRITE);
  }
#endif
#else
  (void) p;
  (void) count;
#endif
}

// One pair (i, j), i < j, in its defining orientation.
inline void fill_pair(index_t n, index_t i, index_t j, const double* x,
                      const double* y, const double* h, double* L,
                      double* E) {
  const double dx = sub1(x[j], x[i]);
  const double dy = sub1(y[j], y[i]);
  const double d = sqrt1(add1(mul1(dx, dx), mul1(dy, dy)));
  const double w = mul1(add1(h[j], h[i]), d);
  E[i + j * n] = d;
  L[i + j * n] = w;
  E[j + i * n] = d;
  L[j + i * n] = w;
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
    vec2 dx = sub2(x0, xi), dy = sub2(y0, yi);
    const vec2 d0 = sqrt2(add2(mul2(dx, dx), mul2(dy, dy)));
    dx = sub2(x1, xi);
    dy = sub2(y1, yi);
    const vec2 d1 = sqrt2(add2(mul2(dx, dx), mul2(dy, dy)));
    const vec2 w0 = mul2(add2(h0, hi), d0);
    const vec2 w1 = mul2(add2(h1, hi), d1);
    store2(E0 + i, d0);
    store2(E1 + i, d1);
    store2(L0 + i, w0);
    store2(L1 + i, w1);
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
    store2(E + j + i * n, low2(d0, d1));
    store2(E + j + (i + 1) * n, high2(d0, d1));
    store2(L + j + i * n, low2(w0, w1));
    store2(L + j + (i + 1) * n, high2(w0, w1));
  }
  for (; i < i1; ++i) {
    fill_pair(n, i, j, x, y, h, L, E);
    fill_pair(n, i, j + 1, x, y, h, L, E);
  }
}

// All pairs in column pairs, for counts whose columns do not fall into the
// same cache sets: tiles of 128 x 128 cells, each column pair of a tile two
// rows at a time, both sides stored as they are computed.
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

// The results of one 8 x 8 block, waiting to be stored: 32 runs of 8 cells.
// Runs 0-7 are the columns j..j+7 of E (rows i..i+7), 8-15 the same of L,
// 16-23 the mirror rows, cells j..j+7 of the columns i..i+7 of E, and 24-31
// the same of L.
struct block_runs {
  alignas(64) double run[32][block];
};

struct block_at {
  index_t i, j;  // j < 0: none
};

// Where the runs of block b go: run s (0-15) of the column side and run s
// of the mirror side start at col + (s % 8) * n and mir + (s % 8) * n, with
// the E or L pointer as s < 8 or not.
struct block_dest {
  double* col_e;
  double* col_l;
  double* mir_e;
  double* mir_l;
};

inline block_dest dest_of(index_t n, block_at b, double* L, double* E) {
  if (b.j < 0) return {nullptr, nullptr, nullptr, nullptr};
  return {E + b.i + b.j * n, L + b.i + b.j * n, E + b.j + b.i * n,
          L + b.j + b.i * n};
}
inline double* col_run(const block_dest& d, index_t n, index_t s) {
  return (s < block ? d.col_e : d.col_l) + (s % block) * n;
}
inline double* mir_run(const block_dest& d, index_t n, index_t s) {
  return (s < block ? d.mir_e : d.mir_l) + (s % block) * n;
}

inline void store_run(double* dst, const double* src) {
  for (index_t e = 0; e < block; e += 2) store2(dst + e, load2(src + e));
}

// The prefetches sit in the innermost loop of the blocks; a call there costs
// about a tenth of the pass at n = 4,097, so they are always inlined.
#if defined(__GNUC__)
#define VEMBRALE_HOT inline __attribute__((always_inline))
#else
#define VEMBRALE_HOT inline
#endif

// Prefetches for writing the column and mirror runs s of block d, and with
// `ends` the last cell of each, on a second line when runs are not aligned.
VEMBRALE_HOT void prefetch_runs(index_t n, const block_dest& d, index_t s,
                                bool ends) {
  double* c_run = col_run(d, n, s);
  double* m_run = mir_run(d, n, s);
  prefetch_for_write(c_run);
  prefetch_for_write(m_run);
  if (ends) {
    prefetch_for_write(c_run + block - 1);
    prefetch_for_write(m_run + block - 1);
  }
}

// The prefetches of step s: the runs stored at step `later`, in the previous
// block while later < 16 and in this one after, and runs s of block `far`.
VEMBRALE_HOT void prefetch_step(index_t n, index_t s, index_t later,
                                block_at before, const block_dest& d_before,
                                const block_dest& d_now, block_at far,
                                const block_dest& d_far, bool ends) {
  const bool in_before = later < 16;
  if (!in_before || before.j >= 0) {
    prefetch_runs(n, in_before ? d_before : d_now, later % 16, ends);
  }
  if (far.j >= 0) prefetch_runs(n, d_far, s, ends);
}

// Computes the block `now` into `out` in 16 steps of 2 x 2 pairs. Step s
// also stores two runs of the block before, from `ready`: its column run s
// and its mirror run s. So the stores of a block go out at an even pace,
// each run whole and the two sides alternating, while the next block is
// computed. A run is one line when n is a multiple of 8, else parts of two.
// When n is a multiple of 512 the column runs of a block share one cache
// set, as do all mirror runs of a strip; runs written whole and one at a
// time do not evict each other half-written.
//
// Each step also prefetches for writing: the two runs stored `near` steps
// later, which the hardware cannot predict (mirror runs are n cells apart),
// and runs s of the block `far`, some blocks ahead. `ends` adds the last
// cell of each run, which lies on a second line when runs are not aligned.
inline void fill_block(index_t n, block_at now, block_at before, block_at far,
                       bool ends, const block_runs& ready, block_runs& out,
                       const double* x, const double* y, const double* h,
                       double* L, double* E) {
  const index_t i = now.i, j = now.j;
  const block_dest d_now = dest_of(n, now, L, E);
  const block_dest d_before = dest_of(n, before, L, E);
  const block_dest d_far = dest_of(n, far, L, E);
  const vec2 xi[4] = {load2(x + i), load2(x + i + 2), load2(x + i + 4),
                      load2(x + i + 6)};
  const vec2 yi[4] = {load2(y + i), load2(y + i + 2), load2(y + i + 4),
                      load2(y + i + 6)};
  const vec2 hi[4] = {load2(h + i), load2(h + i + 2), load2(h + i + 4),
                      load2(h + i + 6)};
  index_t step = 0;
  for (index_t c = 0; c < block; c += 2) {
    const vec2 x0 = splat2(x[j + c]), y0 = splat2(y[j + c]),
               h0 = splat2(h[j + c]);
    const vec2 x1 = splat2(x[j + c + 1]), y1 = splat2(y[j + c + 1]),
               h1 = splat2(h[j + c + 1]);
    for (index_t r = 0; r < block; r += 2, ++step) {
      const index_t q = r / 2;
      vec2 dx = sub2(x0, xi[q]), dy = sub2(y0, yi[q]);
      const vec2 d0 = sqrt2(add2(mul2(dx, dx), mul2(dy, dy)));
      dx = sub2(x1, xi[q]);
      dy = sub2(y1, yi[q]);
      const vec2 d1 = sqrt2(add2(mul2(dx, dx), mul2(dy, dy)));
      const vec2 w0 = mul2(add2(h0, hi[q]), d0);
      const vec2 w1 = mul2(add2(h1, hi[q]), d1);
      store2(&out.run[c][r], d0);
      store2(&out.run[c + 1][r], d1);
      store2(&out.run[8 + c][r], w0);
      store2(&out.run[9 + c][r], w1);
      store2(&out.run[16 + r][c], low2(d0, d1));
      store2(&out.run[17 + r][c], high2(d0, d1));
      store2(&out.run[24 + r][c], low2(w0, w1));
      store2(&out.run[25 + r][c], high2(w0, w1));

      if (before.j >= 0) {
        store_run(col_run(d_before, n, step), ready.run[step]);
        store_run(mir_run(d_before, n, step), ready.run[16 + step]);
      }
      prefetch_step(n, step, step + near_steps, before, d_before, d_now, far,
                    d_far, ends);
    }
  }
}

// Stores the runs of a block, all at once: the last of a pass.
inline void store_block(index_t n, block_at b, const block_runs& ready,
                        double* L, double* E) {
  const block_dest d = dest_of(n, b, L, E);
  for (index_t s = 0; s < 16; ++s) {
    store_run(col_run(d, n, s), ready.run[s]);
    store_run(mir_run(d, n, s), ready.run[16 + s]);
  }
}

#if defined(VEMBRALE_VEC2_SSE2) && defined(__GNUC__) && defined(__x86_64__) && \
    !defined(VEMBRALE_NO_AVX)
#define VEMBRALE_AVX_BLOCKS 1
#include <immintrin.h>

// The same block with four doubles to a register, for processors with AVX,
// chosen at run time: the square roots, which bound the speed, take half
// the time. The lanes round exactly as the scalar operations do and are
// pinned the same way; shuffles only move bits.
#define VEMBRALE_AVX __attribute__((target("avx")))

VEMBRALE_AVX inline __m256d pin4(__m256d v) {
  __asm__("" : "+x"(v));
  return v;
}
VEMBRALE_AVX inline __m256d sub4(__m256d a, __m256d b) { return pin4(_mm256_sub_pd(a, b)); }
VEMBRALE_AVX inline __m256d add4(__m256d a, __m256d b) { return pin4(_mm256_add_pd(a, b)); }
VEMBRALE_AVX inline __m256d mul4(__m256d a, __m256d b) { return pin4(_mm256_mul_pd(a, b)); }
VEMBRALE_AVX inline __m256d sqrt4(__m256d a) {
  __asm__("vsqrtpd %0, %0" : "+x"(a));
  return a;
}
VEMBRALE_AVX inline void store_run4(double* dst, const double* src) {
  _mm256_storeu_pd(dst, _mm256_load_pd(src));
  _mm256_storeu_pd(dst + 4, _mm256_load_pd(src + 4));
}

// Rows [r, r + 4) of runs[first..first+3] into the runs first_out + r ..
// first_out + r + 3, cells [c, c + 4): a 4 x 4 transpose.
VEMBRALE_AVX inline void transpose4(block_runs& b, index_t first, index_t r,
                                    index_t first_out, index_t c) {
  const __m256d r0 = _mm256_load_pd(&b.run[first][r]);
  const __m256d r1 = _mm256_load_pd(&b.run[first + 1][r]);
  const __m256d r2 = _mm256_load_pd(&b.run[first + 2][r]);
  const __m256d r3 = _mm256_load_pd(&b.run[first + 3][r]);
  const __m256d t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
  const __m256d t2 = _mm256_unpacklo_pd(r2, r3), t3 = _mm256_unpackhi_pd(r2, r3);
  _mm256_store_pd(&b.run[first_out + r][c], _mm256_permute2f128_pd(t0, t2, 0x20));
  _mm256_store_pd(&b.run[first_out + r + 1][c], _mm256_permute2f128_pd(t1, t3, 0x20));
  _mm256_store_pd(&b.run[first_out + r + 2][c], _mm256_permute2f128_pd(t0, t2, 0x31));
  _mm256_store_pd(&b.run[first_out + r + 3][c], _mm256_permute2f128_pd(t1, t3, 0x31));
}

// fill_block with AVX: eight steps of one column each; step c stores the
// column and mirror runs 2c and 2c + 1 of the block before. The mirror runs
// are transposed from the column runs once the block is computed.
VEMBRALE_AVX __attribute__((noinline)) void fill_block_avx(
    index_t n, block_at now, block_at before, block_at far, bool ends,
    const block_runs& ready, block_runs& out, const double* x,
    const double* y, const double* h, double* L, double* E) {
  const index_t i = now.i, j = now.j;
  const block_dest d_now = dest_of(n, now, L, E);
  const block_dest d_before = dest_of(n, before, L, E);
  const block_dest d_far = dest_of(n, far, L, E);
  const __m256d xa = _mm256_loadu_pd(x + i), xb = _mm256_loadu_pd(x + i + 4);
  const __m256d ya = _mm256_loadu_pd(y + i), yb = _mm256_loadu_pd(y + i + 4);
  const __m256d ha = _mm256_loadu_pd(h + i), hb = _mm256_loadu_pd(h + i + 4);
  for (index_t c = 0; c < block; ++c) {
    const __m256d xc = _mm256_broadcast_sd(x + j + c);
    const __m256d yc = _mm256_broadcast_sd(y + j + c);
    const __m256d hc = _mm256_broadcast_sd(h + j + c);
    __m256d dx = sub4(xc, xa), dy = sub4(yc, ya);
    const __m256d da = sqrt4(add4(mul4(dx, dx), mul4(dy, dy)));
    dx = sub4(xc, xb);
    dy = sub4(yc, yb);
    const __m256d db = sqrt4(add4(mul4(dx, dx), mul4(dy, dy)));
    _mm256_store_pd(&out.run[c][0], da);
    _mm256_store_pd(&out.run[c][4], db);
    _mm256_store_pd(&out.run[8 + c][0], mul4(add4(hc, ha), da));
    _mm256_store_pd(&out.run[8 + c][4], mul4(add4(hc, hb), db));

    for (index_t t = 2 * c; t < 2 * c + 2; ++t) {
      if (before.j >= 0) {
        store_run4(col_run(d_before, n, t), ready.run[t]);
        store_run4(mir_run(d_before, n, t), ready.run[16 + t]);
      }
      prefetch_step(n, t, t + 2 * near_steps, before, d_before, d_now, far,
                    d_far, ends);
    }
  }
  for (index_t m = 0; m < 2; ++m) {  // E, then L
    for (index_t a = 0; a < block; a += 4) {
      for (index_t r = 0; r < block; r += 4) {
        transpose4(out, 8 * m + a, r, 16 + 8 * m, a);
      }
    }
  }
}
#endif

// The pairs within the block [j, j + 8) and its eight diagonal cells.
inline void fill_diagonal_block(index_t n, index_t j, const double* x,
                                const double* y, const double* h, double* L,
                                double* E) {
  for (index_t b = j; b < j + block; ++b) {
    for (index_t a = j; a < b; ++a) fill_pair(n, a, b, x, y, h, L, E);
    L[b + b * n] = 0.0;
    E[b + b * n] = 0.0;
  }
}

// The off-diagonal blocks of the grid [head, tail) in tile order: column
// tiles of 128 cells, each against the row tiles at or above it, and within
// a tile its 8-column strips, each from the top.
class block_walk {
 public:
  block_walk(index_t head, index_t tail) : head_(head), tail_(tail) {
    j0_ = head;
    i0_ = head;
    j_ = head;
    i_ = head;
    settle();
  }
  block_at current() const { return at_; }
  void advance() {
    i_ += block;
    settle();
  }

 private:
  // Moves (i_, j_) to the next block with i_ < j_ inside the grid.
  void settle() {
    for (;;) {
      if (j0_ >= tail_) {
        at_ = {0, -1};
        return;
      }
      const index_t j1 = min_index(j0_ + tile, tail_);
      const index_t i1 = min_index(i0_ + tile, tail_);
      if (j_ < j1) {
        if (i_ < min_index(i1, j_)) {
          at_ = {i_, j_};
          return;
        }
        j_ += block;
        i_ = i0_;
        continue;
      }
      i0_ += tile;
      if (i0_ >= j1) {
        j0_ += tile;
        i0_ = head_;
      }
      j_ = j0_;
      i_ = i0_;
    }
  }
  index_t head_, tail_, j0_, i0_, j_, i_;
  block_at at_;
};

// The blocks in a software pipeline: each is computed while the one before
// is stored, and the one far_blocks on is prefetched. Then the blocks on
// the diagonal.
template <bool Avx>
void pipeline(index_t n, index_t head, index_t tail, const double* x,
              const double* y, const double* h, double* L, double* E) {
  const bool ends = n % block != 0;
  block_runs runs[2];
  block_walk walk(head, tail), lead(head, tail);
  for (index_t k = 0; k < far_blocks; ++k) lead.advance();
  block_at before = {0, -1};
  index_t cur = 0;
  for (block_at now = walk.current(); now.j >= 0; now = walk.current()) {
#if defined(VEMBRALE_AVX_BLOCKS)
    if (Avx) {
      fill_block_avx(n, now, before, lead.current(), ends, runs[1 - cur],
                     runs[cur], x, y, h, L, E);
    } else
#endif
    {
      fill_block(n, now, before, lead.current(), ends, runs[1 - cur],
                 runs[cur], x, y, h, L, E);
    }
    before = now;
    cur = 1 - cur;
    walk.advance();
    lead.advance();
  }
  if (before.j >= 0) store_block(n, before, runs[1 - cur], L, E);
  for (index_t j = head; j < tail; j += block) {
    fill_diagonal_block(n, j, x, y, h, L, E);
  }
}

void run_blocks(index_t n, index_t head, index_t tail, const double* x,
                const double* y, const double* h, double* L, double* E) {
#if defined(VEMBRALE_AVX_BLOCKS)
  if (__builtin_cpu_supports("avx")) {
    pipeline<true>(n, head, tail, x, y, h, L, E);
    return;
  }
#endif
  pipeline<false>(n, head, tail, x, y, h, L, E);
}

// All pairs in 8 x 8 blocks on a grid aligned to E's lines, with the few
// points outside the grid paired column by column.
void fill_blocks(index_t n, const double* x, const double* y, const double* h,
                 double* L, double* E) {
  // The block grid starts at the first cell of E on a 64-byte boundary, so
  // that when n is a multiple of 8 every run of a block is one whole line.
  // Points [0, head) before the grid and [tail, n) after its last whole
  // block are paired by the edge pass below.
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(E);
  const index_t head = min_index(
      n, index_t((64 - address % 64) % 64 / sizeof(double)));
  const index_t tail = head + (n - head) / block * block;

  run_blocks(n, head, tail, x, y, h, L, E);

  // The edge pass, column by column: the pairs whose smaller point lies
  // before the grid, and those whose larger point lies after it while the
  // smaller lies on it. Each column's first and last few cells share lines
  // with its neighbours', which the next column completes.
  for (index_t c = 0; c < n; ++c) {
    for (index_t i = 0; i < min_index(head, c); ++i) {
      fill_pair(n, i, c, x, y, h, L, E);
    }
    if (c >= head) {
      for (index_t j = max_index(tail, c + 1); j < n; ++j) {
        fill_pair(n, c, j, x, y, h, L, E);
      }
    }
    if (c < head || c >= tail) {
      L[c + c * n] = 0.0;
      E[c + c * n] = 0.0;
    }
  }
}

// Whether the columns of an n x n matrix of doubles fall into few cache
// sets: n * 8 bytes is a multiple of 1 KiB, within 8 bytes of a multiple of
// 2 KiB, or within 16 bytes of one of 4 KiB. There the tiles of column
// pairs evict their own half-written lines, and the blocks, which write
// whole lines, are faster: the tiles' pass took 2.5 times the blocks' at
// n = 4,096 and 1.2 to 1.4 times at 4,224, 4,351, 4,353 and 16,128.
// Elsewhere the tiles are faster (8,000: 0.73 times the blocks').
inline bool columns_alias(index_t n) {
  const index_t r = n % 512;
  return n % 128 == 0 || n % 256 == 1 || n % 256 == 255 || r == 2 ||
         r == 510;
}

}  // namespace

template <SizeTransform T>
void lspairfill(int n_points, const double* x, const double* y, double* h,
                double* L, double* E) {
  if (n_points <= 0) return;
  const index_t n = n_points;
  prepare_pages(L, n * n);
  prepare_pages(E, n * n);

  for (index_t i = 0; i < n; ++i) h[i] = half_extent<T>(h[i]);

  if (columns_alias(n)) {
    fill_blocks(n, x, y, h, L, E);
  } else {
    fill_tiles(n, x, y, h, L, E);
  }
}

template void lspairfill<SizeTransform::halve>(
    int, const double*, const double*, double*, double*, double*);
template void lspairfill<SizeTransform::root_halve>(
    int, const double*, const double*, double*, double*, double*);
