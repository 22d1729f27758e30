// The cell formula, written once for one lane and for two: the cells (i, j)
// of E and L, lane by lane, for the point j against the point i.
//   dx = x[j] - x[i], dy = y[j] - y[i]
//   E = sqrt(dx * dx + dy * dy), L = (h[j] + h[i]) * E
// V is double or vec2, whose operations are one overload set (exact_ops.h,
// vec2.h), each rounded on its own and keeping the operand order written
// here. Every layout takes its cells from pair_cells(); the four-lane pass
// (staged_tiles_avx.cpp), compiled for its own instruction set, writes the
// formula once more.
#ifndef VEMBRALE_PAIR_CELLS_H
#define VEMBRALE_PAIR_CELLS_H

#include "exact_ops.h"
#include "vec2.h"

namespace vembrale {

// e and l are out parameters rather than a returned struct: a class
// template of an x86 vector type drops its may_alias attribute, with a
// warning.
template <class V>
inline void pair_cells(V xj, V yj, V hj, V xi, V yi, V hi, V& e, V& l) {
  const V dx = sub(xj, xi), dy = sub(yj, yi);
  e = root(add(mul(dx, dx), mul(dy, dy)));
  l = mul(add(hj, hi), e);
}

}  // namespace vembrale

#endif
