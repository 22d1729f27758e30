// The numeric kernel: both matrices in one tiled pass over the pairs.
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

// Side of the square tiles, in cells. A tile and its mirror, in both
// matrices, are 4 * 128 * 128 doubles (512 KiB), held in L2 while their lines
// fill. On x86-64, sides of 96 to 256 measured alike; 64 or less was slower,
// and so were tiles of 512 or more rows by 128 or 256 columns.
constexpr index_t tile = 128;

template <SizeTransform T> inline double half_extent(double s);
template <> inline double half_extent<SizeTransform::halve>(double s) {
  return mul1(s, 0.5);
}
template <> inline double half_extent<SizeTransform::root_halve>(double s) {
  return mul1(sqrt1(s), 0.5);
}

inline index_t min_index(index_t a, index_t b) { return a < b ? a : b; }

// A hint to fetch the line holding p for writing; it never faults.
inline void prefetch_for_write(const double* p) {
#if defined(__GNUC__)
  __builtin_prefetch(p, 1, 3);
#else
  (void) p;
#endif
}

// The mirror cells of a tile are written 16 bytes at a time into 128 columns
// at once, a pattern the hardware prefetchers do not follow, so each line
// would otherwise be fetched only when its first store stalls. Each column
// pair asks for the lines this many rows further down the same columns,
// which the column pairs 8 steps later write.
constexpr index_t mirror_ahead = 16;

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

}  // namespace

template <SizeTransform T>
void lspairfill(int n_points, const double* x, const double* y, double* h,
                double* L, double* E) {
  if (n_points <= 0) return;
  const index_t n = n_points;
  prepare_pages(L, n * n);
  prepare_pages(E, n * n);

  for (index_t i = 0; i < n; ++i) h[i] = half_extent<T>(h[i]);

  // Column block [j0, j1) against row blocks [i0, i1) at or above it. A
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

template void lspairfill<SizeTransform::halve>(
    int, const double*, const double*, double*, double*, double*);
template void lspairfill<SizeTransform::root_halve>(
    int, const double*, const double*, double*, double*, double*);
