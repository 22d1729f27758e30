// The scalar operations of the pair formula, each rounded exactly as written
// and each keeping its operands in the written order, whatever the flags.
//
// Every result must be the separately rounded IEEE operation of the
// definition. Flags in a user's Makevars can break that: -ffp-contract=fast
// (g++'s default in GNU modes, and clang's under -ffast-math) fuses a product
// into a following sum, overriding any pragma; -ffast-math may reassociate,
// and on some targets replaces a square root by a reciprocal estimate.
//
// Operand order matters too. When both operands of an operation are NaN,
// the hardware returns one of them, by position: x86 and POWER the first,
// arm64 and s390x the first signalling one, else the first (riscv64 returns
// its one default NaN whatever the operands). R's NA is a signalling NaN
// whose low word is 1954, so whether a cell reads NA or NaN depends on which
// operand comes first, as it does in R's own arithmetic. Compilers treat + and * as
// commutative and swap their operands freely, even under an empty asm
// barrier on the result. So on the targets below each operation is its
// instruction, named in asm with the left operand of the formula as the
// first source: the compiler can neither fuse, reorder, estimate nor swap
// across it, and NaN and Inf flow through it untouched by
// -ffinite-math-only reasoning. Square roots are the hardware instruction,
// the correctly rounded IEEE root on each target.
//
// Other GNU targets pin each result through memory, which stops fusion and
// rounds away excess precision but not a swap; other compilers, a volatile.
//
// sub, add, mul and root here take doubles; vec2.h overloads the same names
// for the two-lane type, so that pair_cells.h writes the formula once for
// both.
#ifndef VEMBRALE_EXACT_OPS_H
#define VEMBRALE_EXACT_OPS_H

#include <cmath>

// The ladder: the register constraint, the square root, and the three binary
// operations as "op %0, %2" with %0 holding the left operand on entry.
#if defined(__GNUC__) && (defined(__x86_64__) || (defined(__i386__) && defined(__SSE2_MATH__)))
#define VEMBRALE_FP_REG "x"
#if defined(__AVX__)
#define VEMBRALE_SQRT_SD "vsqrtsd %0, %0, %0"
#define VEMBRALE_ADD_SD "vaddsd %2, %0, %0"
#define VEMBRALE_SUB_SD "vsubsd %2, %0, %0"
#define VEMBRALE_MUL_SD "vmulsd %2, %0, %0"
#else
#define VEMBRALE_SQRT_SD "sqrtsd %0, %0"
#define VEMBRALE_ADD_SD "addsd %2, %0"
#define VEMBRALE_SUB_SD "subsd %2, %0"
#define VEMBRALE_MUL_SD "mulsd %2, %0"
#endif
#elif defined(__GNUC__) && defined(__aarch64__)
#define VEMBRALE_FP_REG "w"
#define VEMBRALE_SQRT_SD "fsqrt %d0, %d0"
#define VEMBRALE_ADD_SD "fadd %d0, %d0, %d2"
#define VEMBRALE_SUB_SD "fsub %d0, %d0, %d2"
#define VEMBRALE_MUL_SD "fmul %d0, %d0, %d2"
#elif defined(__GNUC__) && defined(__powerpc64__)
#define VEMBRALE_FP_REG "d"
#define VEMBRALE_SQRT_SD "fsqrt %0, %0"
#define VEMBRALE_ADD_SD "fadd %0, %0, %2"
#define VEMBRALE_SUB_SD "fsub %0, %0, %2"
#define VEMBRALE_MUL_SD "fmul %0, %0, %2"
#elif defined(__GNUC__) && defined(__s390x__)
#define VEMBRALE_FP_REG "f"
#define VEMBRALE_SQRT_SD "sqdbr %0, %0"
#define VEMBRALE_ADD_SD "adbr %0, %2"
#define VEMBRALE_SUB_SD "sdbr %0, %2"
#define VEMBRALE_MUL_SD "mdbr %0, %2"
#elif defined(__GNUC__) && defined(__riscv) && defined(__riscv_flen) && __riscv_flen >= 64
#define VEMBRALE_FP_REG "f"
#define VEMBRALE_SQRT_SD "fsqrt.d %0, %0"
#define VEMBRALE_ADD_SD "fadd.d %0, %0, %2"
#define VEMBRALE_SUB_SD "fsub.d %0, %0, %2"
#define VEMBRALE_MUL_SD "fmul.d %0, %0, %2"
#endif

namespace vembrale {

#if defined(VEMBRALE_FP_REG)
inline double pin(double v) {
  __asm__("" : "+" VEMBRALE_FP_REG(v));
  return v;
}
inline double root(double v) {
  __asm__(VEMBRALE_SQRT_SD : "+" VEMBRALE_FP_REG(v));
  return v;
}
// a op b, with a the first source operand.
#define VEMBRALE_BINARY(name, insn)                                        \
  inline double name(double a, double b) {                                 \
    double r;                                                              \
    __asm__(insn : "=" VEMBRALE_FP_REG(r) : "0"(a), VEMBRALE_FP_REG(b));   \
    return r;                                                              \
  }
VEMBRALE_BINARY(add, VEMBRALE_ADD_SD)
VEMBRALE_BINARY(sub, VEMBRALE_SUB_SD)
VEMBRALE_BINARY(mul, VEMBRALE_MUL_SD)
#undef VEMBRALE_BINARY
#else
#if defined(__GNUC__)
inline double pin(double v) {
  __asm__("" : "+m"(v));
  return v;
}
#else
inline double pin(double v) {
  volatile double t = v;
  return t;
}
#endif
inline double root(double v) { return pin(std::sqrt(pin(v))); }
inline double add(double a, double b) { return pin(pin(a) + pin(b)); }
inline double sub(double a, double b) { return pin(pin(a) - pin(b)); }
inline double mul(double a, double b) { return pin(pin(a) * pin(b)); }
#endif

}  // namespace vembrale

#endif
