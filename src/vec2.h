// The two-lane type of the tiles: two doubles that go through every
// operation together, each lane rounded exactly as the scalar operation of
// exact_ops.h would round it and with the same operand order, so the lanes
// give the scalar path's bits and NaNs. The operations overload the scalar
// ones' names (sub, add, mul, root). One back end per file:
//   vec2_sse2.h      x86 with SSE2, which every x86-64 processor has;
//   vec2_neon.h      arm64, which always has NEON;
//   vec2_portable.h  everywhere else, two scalars.
// Each also holds the stores: ordinary, and non-temporal ones that bypass
// the caches (ordinary stores where the target has none), and the fence
// that orders the latter.
//
// VEMBRALE_PLAIN_VEC2 selects the portable pair on any target, so that the
// path other targets take can be checked on this one.
#ifndef VEMBRALE_VEC2_H
#define VEMBRALE_VEC2_H

#include "exact_ops.h"

#if defined(__SSE2__) && defined(VEMBRALE_FP_REG) && !defined(VEMBRALE_PLAIN_VEC2)
#include "vec2_sse2.h"
#elif defined(__aarch64__) && defined(__ARM_NEON) && defined(VEMBRALE_FP_REG) && \
    !defined(VEMBRALE_PLAIN_VEC2)
#include "vec2_neon.h"
#else
#include "vec2_portable.h"
#endif

#endif
