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
inline vec2 sub(vec2 a, vec2 b) { return {sub(a.lo, b.lo), sub(a.hi, b.hi)}; }
inline vec2 add(vec2 a, vec2 b) { return {add(a.lo, b.lo), add(a.hi, b.hi)}; }
inline vec2 mul(vec2 a, vec2 b) { return {mul(a.lo, b.lo), mul(a.hi, b.hi)}; }
inline vec2 root(vec2 a) { return {root(a.lo), root(a.hi)}; }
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
