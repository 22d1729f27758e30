// Standalone driver for the kernel, for comparing builds: it runs lspairfill
// on a fixed table of cases and prints one line per case and transform with
// a hash of every output bit. Linked with the kernel built under any flags,
// or with the plain reference loop in reference.cpp, it must print the same
// lines. It is always compiled with safe flags itself, so only the kernel's
// own object varies.
//
// The inputs come from a fixed 64-bit generator and exact scalings, so every
// build sees the same bits. A NaN result hashes by its kind, as R tells them
// apart: R's NA (low word 1954) or any other NaN. Which other NaN an invalid
// operation returns differs by architecture (x86-64 gives a negative quiet
// NaN, arm64 a positive one), and either is correct; whether a cell is NA
// is not. The sign of a zero counts. One case also prints the kind of every
// cell, so that a difference shows where it lies.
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
      bits = (bits & 0xffffffffULL) == 1954 ? 0x7ff80000000007a2ULL : 0x7ff8000000000000ULL;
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

// The quiet NA: R's NA after an arithmetic operation.
double quiet_na() {
  const std::uint64_t bits = 0x7ff80000000007a2ULL;
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

constexpr int max_n = 1281;

struct Buffers {
  double x[max_n], y[max_n], s[max_n], h[max_n];
  double L_space[max_n * max_n + 8], E_space[max_n * max_n + 8];
  double* L;
  double* E;
};

// The matrices start `shift` doubles into their space: the kernel places its
// block grid by E's alignment to 64-byte lines, so every offset is run.
// One character per cell: '.' a number, 'A' R's NA, 'N' another NaN.
char kind_of(double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  if ((bits & 0x7fffffffffffffffULL) <= 0x7ff0000000000000ULL) return '.';
  return (bits & 0xffffffffULL) == 1954 ? 'A' : 'N';
}

void print_kinds(const char* name, int n, const double* m) {
  char line[max_n + 1];
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) line[j] = kind_of(m[i + static_cast<std::ptrdiff_t>(j) * n]);
    line[n] = '\0';
    std::printf("  %s row %2d %s\n", name, i, line);
  }
}

void run(const char* name, int n, Buffers* b, long long* cells, int shift = 0,
         bool kinds = false) {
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
    if (kinds) {
      print_kinds("lsd", n, b->L);
      print_kinds("eud", n, b->E);
    }
    *cells += 2 * nn;
  }
}

}  // namespace

int main() {
  static Buffers b;
  std::uint64_t state = 20261222;
  long long cells = 0;
  int cases = 0;
  // Tile edges of both layouts; counts whose columns alias, which take the
  // staged tiles; 1,280 and 1,281, which also stream them.
  const int counts[] = {1,   2,   3,   7,   31,  63,  64,  65,  127, 128, 129,  200,
                        255, 256, 257, 300, 511, 512, 513, 514, 767, 1280, 1281};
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
  // Every order of R's NA as R makes it (a signalling NaN), the quiet NA
  // that arithmetic on it leaves, another NaN and a number in each
  // coordinate and size, and a negative size: each pair meets them in both
  // positions of each operation. Printed cell by cell.
  const double qna = quiet_na();
  const double kx[] = {1.5, na, qna, nan}, ky[] = {2.5, na, nan},
               ks[] = {1, na, qna, nan, -1};
  constexpr int ny = 3, nsz = 5;
  int nk = 0;
  for (double vx : kx) {
    for (double vy : ky) {
      for (double vs : ks) {
        // The numbers vary with the point, and no arithmetic touches the
        // NaNs: a compiler may fold `isnan(v) ? v : v + 1` into `v + 1`,
        // which quietens a signalling NaN such as R's NA.
        b.x[nk] = std::isnan(vx) ? vx : 1.5 + nk;
        b.y[nk] = std::isnan(vy) ? vy : 2.5 - nk;
        b.s[nk] = std::isnan(vs) ? vs : vs < 0 ? -1.0 - nk : 1.0 + nk;
        ++nk;
      }
    }
  }
  run("kinds", nk, &b, &cells, 0, true);
  ++cases;
  // The same kinds and special values scattered among random points, so
  // that they pass through the vector paths: tiles at 300 points, staged
  // tiles at 512, streamed at 1,281.
  const int scattered[] = {300, 512, 1281};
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
    for (int k = 0; k < nk; ++k) {
      const int at = (k * 37 + 3) % n;
      b.x[at] = kx[k / (ny * nsz)];
      b.y[(at + 1) % n] = ky[(k / nsz) % ny];
      b.s[(at + 2) % n] = ks[k % nsz];
    }
    char name[32];
    std::snprintf(name, sizeof name, "special/%d", n);
    run(name, n, &b, &cells, cases);
    ++cases;
  }
  std::printf("%d cases, %lld cells\n", cases * 2, cells);
  return 0;
}
