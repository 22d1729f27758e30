// The four-lane type on x86-64 with AVX, for the one file whose functions
// are compiled for AVX (staged_tiles_avx.cpp), which runs them only where
// the processor has it. Every function here carries the target attribute;
// nothing else of the build assumes AVX.
//
// Each lane is rounded as the scalar operation of exact_ops.h rounds it,
// with the same operand order: vsubpd, vaddpd, vmulpd and vsqrtpd are the
// correctly rounded IEEE operations and, like their SSE2 forms, return the
// first source's NaN when both are NaN.
#ifndef VEMBRALE_VEC4_AVX_H
#define VEMBRALE_VEC4_AVX_H

#include "exact_ops.h"

#if defined(__GNUC__) && defined(__x86_64__) && defined(VEMBRALE_FP_REG) && \
    !defined(VEMBRALE_PLAIN_VEC2)
#define VEMBRALE_VEC4_AVX 1

#include <immintrin.h>

#include <cstddef>

#define VEMBRALE_AVX __attribute__((target("avx")))

namespace vembrale {

using vec4 = __m256d;

VEMBRALE_AVX inline vec4 load4(const double* p) { return _mm256_loadu_pd(p); }
VEMBRALE_AVX inline vec4 splat4(double v) { return _mm256_set1_pd(v); }

// a op b in each lane, with a the first source operand.
#define VEMBRALE_BINARY4(name, insn)                          \
  VEMBRALE_AVX inline vec4 name(vec4 a, vec4 b) {             \
    vec4 r;                                                   \
    __asm__(insn " %2, %0, %0" : "=x"(r) : "0"(a), "x"(b));   \
    return r;                                                 \
  }
VEMBRALE_BINARY4(add4, "vaddpd")
VEMBRALE_BINARY4(sub4, "vsubpd")
VEMBRALE_BINARY4(mul4, "vmulpd")
#undef VEMBRALE_BINARY4

VEMBRALE_AVX inline vec4 sqrt4(vec4 a) {
  __asm__("vsqrtpd %0, %0" : "+x"(a));
  return a;
}

VEMBRALE_AVX inline void store4(double* p, vec4 v) { _mm256_storeu_pd(p, v); }
// A non-temporal store; p is 32-byte aligned.
VEMBRALE_AVX inline void stream4(double* p, vec4 v) { _mm256_stream_pd(p, v); }

// The 4 x 4 block whose rows are a, b, c and d, transposed in place.
VEMBRALE_AVX inline void transpose4(vec4& a, vec4& b, vec4& c, vec4& d) {
  const vec4 ab_even = _mm256_unpacklo_pd(a, b), ab_odd = _mm256_unpackhi_pd(a, b);
  const vec4 cd_even = _mm256_unpacklo_pd(c, d), cd_odd = _mm256_unpackhi_pd(c, d);
  a = _mm256_permute2f128_pd(ab_even, cd_even, 0x20);
  b = _mm256_permute2f128_pd(ab_odd, cd_odd, 0x20);
  c = _mm256_permute2f128_pd(ab_even, cd_even, 0x31);
  d = _mm256_permute2f128_pd(ab_odd, cd_odd, 0x31);
}
// Lane k of v to p[k * stride], k < 4.
VEMBRALE_AVX inline void scatter4(double* p, std::ptrdiff_t stride, vec4 v) {
  const __m128d lo = _mm256_castpd256_pd128(v), hi = _mm256_extractf128_pd(v, 1);
  _mm_storel_pd(p, lo);
  _mm_storeh_pd(p + stride, lo);
  _mm_storel_pd(p + 2 * stride, hi);
  _mm_storeh_pd(p + 3 * stride, hi);
}

// Leaves the upper halves of the registers clean, so that SSE code after
// the four-lane pass pays no transition.
VEMBRALE_AVX inline void end_four_lanes() { _mm256_zeroupper(); }

}  // namespace vembrale

#endif

#endif
