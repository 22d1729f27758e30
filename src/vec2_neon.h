// The two-lane type on arm64. Included through vec2.h only.
#ifndef VEMBRALE_VEC2_NEON_H
#define VEMBRALE_VEC2_NEON_H

#include <arm_neon.h>

#include "exact_ops.h"

namespace vembrale {

using vec2 = float64x2_t;

inline vec2 load2(const double* p) { return vld1q_f64(p); }
inline vec2 splat2(double v) { return vdupq_n_f64(v); }

// a op b in each lane, with a the first source operand.
#define VEMBRALE_BINARY2(name, insn)                   \
  inline vec2 name(vec2 a, vec2 b) {                   \
    vec2 r;                                            \
    __asm__(insn : "=w"(r) : "0"(a), "w"(b));          \
    return r;                                          \
  }
VEMBRALE_BINARY2(add, "fadd %0.2d, %0.2d, %2.2d")
VEMBRALE_BINARY2(sub, "fsub %0.2d, %0.2d, %2.2d")
VEMBRALE_BINARY2(mul, "fmul %0.2d, %0.2d, %2.2d")
#undef VEMBRALE_BINARY2

inline vec2 root(vec2 a) {
  __asm__("fsqrt %0.2d, %0.2d" : "+w"(a));
  return a;
}
inline vec2 low2(vec2 a, vec2 b) { return vzip1q_f64(a, b); }
inline vec2 high2(vec2 a, vec2 b) { return vzip2q_f64(a, b); }

inline void store2(double* p, vec2 v) { vst1q_f64(p, v); }
// A non-temporal pair store; arm64 has no single-register one.
inline void stream2(double* p, vec2 v) {
  __asm__ volatile("stnp %d1, %d2, [%0]"
                   :
                   : "r"(p), "w"(vgetq_lane_f64(v, 0)), "w"(vgetq_lane_f64(v, 1))
                   : "memory");
}
inline void stream1(double* p, double v) { *p = v; }
inline void stream_fence() { __asm__ volatile("dmb ishst" ::: "memory"); }

}  // namespace vembrale

#endif
