// The pair loop written the plain way, one operation per statement, for the
// driver's reference output. Built with g++ -O0 -ffp-contract=off on x86-64,
// where every operation is a separately rounded SSE2 instruction.
//
// Which NaN an operation returns when an operand is NaN is the target's
// rule, so the reference applies it explicitly, chosen by the environment
// variable VEMBRALE_NAN_RULE:
//   first       the first NaN operand, quieted (x86-64, POWER);
//   signalling  the first signalling NaN operand, quieted, else the first
//               NaN operand (arm64, s390x);
//   canonical   always the one default NaN, no payload kept (riscv64).
// R's NA is a signalling NaN with low word 1954, so the rules differ in
// whether a cell reads NA or NaN.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../../src/pair_measures.h"

namespace {

enum class nan_rule { first, signalling, canonical };

nan_rule read_rule() {
  const char* r = std::getenv("VEMBRALE_NAN_RULE");
  if (r != nullptr && std::strcmp(r, "signalling") == 0) return nan_rule::signalling;
  if (r != nullptr && std::strcmp(r, "canonical") == 0) return nan_rule::canonical;
  return nan_rule::first;
}

nan_rule rule() {
  static const nan_rule r = read_rule();
  return r;
}

std::uint64_t bits_of(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}
double of_bits(std::uint64_t b) {
  double v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}
bool is_nan(double v) { return (bits_of(v) & 0x7fffffffffffffffULL) > 0x7ff0000000000000ULL; }
bool is_signalling(double v) { return is_nan(v) && !(bits_of(v) & 0x0008000000000000ULL); }
double quiet(double v) { return of_bits(bits_of(v) | 0x0008000000000000ULL); }

// The result r of an operation on a and b (b NaN-free for a square root),
// with its NaN chosen by the rule.
double pick(double a, double b, double r) {
  if (!is_nan(r)) return r;
  switch (rule()) {
    case nan_rule::canonical:
      return of_bits(0x7ff8000000000000ULL);
    case nan_rule::signalling:
      if (is_signalling(a)) return quiet(a);
      if (is_signalling(b)) return quiet(b);
      break;
    case nan_rule::first:
      break;
  }
  if (is_nan(a)) return quiet(a);
  if (is_nan(b)) return quiet(b);
  return r;
}

double sub(double a, double b) { return pick(a, b, a - b); }
double add(double a, double b) { return pick(a, b, a + b); }
double mul(double a, double b) { return pick(a, b, a * b); }
double root(double a) { return pick(a, 0.0, std::sqrt(a)); }

}  // namespace

template <SizeTransform T>
void lspairfill(int n_points, const double* x, const double* y, double* h,
                double* L, double* E) {
  const std::ptrdiff_t n = n_points;
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    h[i] = T == SizeTransform::halve ? mul(h[i], 0.5) : mul(root(h[i]), 0.5);
  }
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    L[i + i * n] = 0.0;
    E[i + i * n] = 0.0;
    for (std::ptrdiff_t j = i + 1; j < n; ++j) {
      const double dx = sub(x[j], x[i]);
      const double dy = sub(y[j], y[i]);
      const double dx2 = mul(dx, dx);
      const double dy2 = mul(dy, dy);
      const double d = root(add(dx2, dy2));
      const double hs = add(h[j], h[i]);
      const double w = mul(hs, d);
      E[i + j * n] = d;
      E[j + i * n] = d;
      L[i + j * n] = w;
      L[j + i * n] = w;
    }
  }
}

template void lspairfill<SizeTransform::halve>(
    int, const double*, const double*, double*, double*, double*);
template void lspairfill<SizeTransform::root_halve>(
    int, const double*, const double*, double*, double*, double*);
