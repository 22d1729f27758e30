// The two-lane type on x86 with SSE2. Included through vec2.h only.
#ifndef VEMBRALE_VEC2_SSE2_H
#define VEMBRALE_VEC2_SSE2_H

#include <emmintrin.h>

#include "exact_ops.h"

// With AVX enabled the compiler emits VEX forms everywhere; the asm follows,
// since mixing in legacy SSE forms costs a state transition on some cores.
#if defined(__AVX__)
#define VEMBRALE_ADD_PD "vaddpd %2, %0, %0"
#define VEMBRALE_SUB_PD "vsubpd %2, %0, %0"
#define VEMBRALE_MUL_PD "vmulpd %2, %0, %0"
#define VEMBRALE_SQRT_PD "vsqrtpd %0, %0"
#else
#define VEMBRALE_ADD_PD "addpd %2, %0"
#define VEMBRALE_SUB_PD "subpd %2, %0"
#define VEMBRALE_MUL_PD "mulpd %2, %0"
#define VEMBRALE_SQRT_PD "sqrtpd %0, %0"
#endif

namespace vembrale {

using vec2 = __m128d;

inline vec2 load2(const double* p) { return _mm_loadu_pd(p); }
inline vec2 splat2(double v) { return _mm_set1_pd(v); }

// a op b in each lane, with a the first source operand.
#define VEMBRALE_BINARY2(name, insn)                   \
  inline vec2 name(vec2 a, vec2 b) {                   \
    vec2 r;                                            \
    __asm__(insn : "=x"(r) : "0"(a), "x"(b));          \
    return r;                                          \
  }
VEMBRALE_BINARY2(add, VEMBRALE_ADD_PD)
VEMBRALE_BINARY2(sub, VEMBRALE_SUB_PD)
VEMBRALE_BINARY2(mul, VEMBRALE_MUL_PD)
#undef VEMBRALE_BINARY2

inline vec2 root(vec2 a) {
  __asm__(VEMBRALE_SQRT_PD : "+x"(a));
  return a;
}
inline vec2 low2(vec2 a, vec2 b) { return _mm_unpacklo_pd(a, b); }
inline vec2 high2(vec2 a, vec2 b) { return _mm_unpackhi_pd(a, b); }

inline void store2(double* p, vec2 v) { _mm_storeu_pd(p, v); }
// p is 16-byte aligned.
inline void stream2(double* p, vec2 v) { _mm_stream_pd(p, v); }
inline void stream1(double* p, double v) {
#if defined(__x86_64__)
  _mm_stream_si64(reinterpret_cast<long long*>(p),
                  _mm_cvtsi128_si64(_mm_castpd_si128(_mm_set_sd(v))));
#else
  *p = v;
#endif
}
inline void stream_fence() { _mm_sfence(); }

}  // namespace vembrale

#endif
