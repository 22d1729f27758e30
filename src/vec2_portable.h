// The two-lane type as two scalars, for targets without a back end of their
// own. Included through vec2.h only.
#ifndef VEMBRALE_VEC2_PORTABLE_H
#define VEMBRALE_VEC2_PORTABLE_H

#include "exact_ops.h"

namespace vembrale {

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
inline void stream2(double* p, vec2 v) { store2(p, v); }
inline void stream1(double* p, double v) { *p = v; }
inline void stream_fence() {}

}  // namespace vembrale

#endif
