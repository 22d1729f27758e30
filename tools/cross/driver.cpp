// Standalone driver for the kernel, for comparing builds: it runs lspairfill
// on a fixed table of cases and prints one line per case and transform with
// a hash of every output bit. Linked with the kernel built under any flags,
// or with the plain reference loop in reference.cpp, it must print the same
// lines. It is always compiled with safe flags itself, so only the kernel's
// own object varies.
//
// The inputs come from a fixed 64-bit generator and exact scalings, so every
// build sees the same bits. NaN results hash as one canonical NaN: which
// NaN an invalid operation returns differs by architecture (x86-64 gives a
// negative quiet NaN, arm64 a positive one), and either is correct. The sign
// of a zero counts.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "../../src/pair_measures.h"

namespace {

std::uint64_t next(std::uint64_t* state) {  // splitmix64
  std::uint64_t z = (*state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// A double with a random 53-bit mantissa and a binary exponent in
// [-lo, hi), with a random sign: exact, so identical on every platform.
double random_double(std::uint64_t* state, int lo, int hi) {
  const double m = static_cast<double>(next(state) >> 11) * 0x1p-53;
  const int e = static_cast<int>(next(state) % static_cast<std::uint64_t>(lo + hi)) - lo;
  const double v = std::ldexp(m, e);
  return (next(state) & 1) ? -v : v;
}

std::uint64_t hash_cells(const double* v, std::ptrdiff_t count, std::uint64_t h) {
  for (std::ptrdiff_t k = 0; k < count; ++k) {
    std::uint64_t bits;
    std::memcpy(&bits, &v[k], sizeof bits);
    // NaN by its bits: all exponent bits set and a non-zero fraction.
    if ((bits & 0x7fffffffffffffffULL) > 0x7ff0000000000000ULL) {
      bits = 0x7ff8000000000000ULL;
    }
    for (int b = 0; b < 8; ++b) {  // FNV-1a over the bytes
      h ^= (bits >> (8 * b)) & 0xff;
      h *= 0x100000001b3ULL;
    }
  }
  return h;
}

// R's NA: a quiet NaN whose low word is 1954.
double r_na() {
  const std::uint64_t bits = 0x7ff00000000007a2ULL;
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

constexpr int max_n = 514;

struct Buffers {
  double x[max_n], y[max_n], s[max_n], h[max_n];
  double L_space[max_n * max_n + 8], E_space[max_n * max_n + 8];
  double* L;
  double* E;
};

// The matrices start `shift` doubles into their space: the kernel places its
// block grid by E's alignment to 64-byte lines, so every offset is run.
void run(const char* name, int n, Buffers* b, long long* cells, int shift = 0) {
  b->E = b->E_space + shift % 8;
  b->L = b->L_space + (shift * 3) % 8;
  for (int t = 0; t < 2; ++t) {
    std::memcpy(b->h, b->s, sizeof(double) * n);
    if (t == 0) {
      lspairfill<SizeTransform::halve>(n, b->x, b->y, b->h, b->L, b->E);
    } else {
      lspairfill<SizeTransform::root_halve>(n, b->x, b->y, b->h, b->L, b->E);
    }
    const std::ptrdiff_t nn = static_cast<std::ptrdiff_t>(n) * n;
    std::uint64_t hl = hash_cells(b->L, nn, 0xcbf29ce484222325ULL);
    std::uint64_t he = hash_cells(b->E, nn, 0xcbf29ce484222325ULL);
    std::uint64_t hh = hash_cells(b->h, n, 0xcbf29ce484222325ULL);
    std::printf("%-12s n=%3d %-10s lsd %016llx eud %016llx half %016llx\n", name, n,
                t == 0 ? "halve" : "root_halve", static_cast<unsigned long long>(hl),
                static_cast<unsigned long long>(he), static_cast<unsigned long long>(hh));
    *cells += 2 * nn;
  }
}

}  // namespace

int main() {
  static Buffers b;
  std::uint64_t state = 20261222;
  long long cells = 0;
  int cases = 0;
  const int counts[] = {1, 2, 3, 7, 31, 64, 127, 128, 129, 200, 255, 256, 257, 300, 511, 512, 513};
  for (int n : counts) {
    for (int scale = 0; scale < 3; ++scale) {
      const int lo = scale == 0 ? 2 : 20, hi = scale == 0 ? 4 : (scale == 1 ? 20 : 500);
      for (int i = 0; i < n; ++i) {
        b.x[i] = random_double(&state, lo, hi);
        b.y[i] = random_double(&state, lo, hi);
        b.s[i] = std::fabs(random_double(&state, 4, 8));
      }
      char name[32];
      std::snprintf(name, sizeof name, "random/%d", scale);
      run(name, n, &b, &cells, cases);
      ++cases;
    }
  }
  // Special values: NaN, R's NA, infinities, signed zeros, subnormals,
  // overflow of the square, negative, NaN, NA and infinite sizes.
  const double inf = INFINITY, nan = NAN, tiny = 4.9406564584124654e-324;
  const double na = r_na(), sub = 2.2250738585072009e-308;
  const double sx[] = {0, nan, inf, inf, -inf, -0.0, tiny, 1e154, -1e154, 3, 3, 1.3e154,
                       2, na, -0.0, sub, -sub, 1.7e308, -1.7e308};
  const double sy[] = {0, 1, 2, 3, 4, 0, -tiny, 0, 0, 4, 4, 0,
                       1, 5, -0.0, sub, tiny, 0, -inf};
  const double ss[] = {1, 2, 3, 4, 5, -0.0, tiny, 1, 2, -4, nan, inf,
                       0, 6, -0.0, na, -inf, -tiny, sub};
  const int ns = sizeof sx / sizeof sx[0];
  std::memcpy(b.x, sx, sizeof sx);
  std::memcpy(b.y, sy, sizeof sy);
  std::memcpy(b.s, ss, sizeof ss);
  run("special", ns, &b, &cells);
  ++cases;
  // The same values scattered among random points, so that they pass
  // through the vector paths: tiles at 300 points, blocks at 512.
  const int scattered[] = {300, 512};
  for (int n : scattered) {
    for (int i = 0; i < n; ++i) {
      b.x[i] = random_double(&state, 20, 20);
      b.y[i] = random_double(&state, 20, 20);
      b.s[i] = std::fabs(random_double(&state, 4, 8));
    }
    for (int k = 0; k < ns; ++k) {
      b.x[k * 23 + 5] = sx[k];
      b.y[k * 23 + 5] = sy[k];
      b.s[k * 23 + 11] = ss[k];
    }
    run(n == 300 ? "special/300" : "special/512", n, &b, &cells, cases);
    ++cases;
  }
  std::printf("%d cases, %lld cells\n", cases * 2, cells);
  return 0;
}
