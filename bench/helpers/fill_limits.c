/* Reference fills for the benchmark; not part of the package.
 *
 * fill_huge(n):  two n x n double matrices allocated through R, advised to the
 *                kernel as huge pages, then zeroed with memset.
 * plain_loop(x, y, size): the pair loop written the plain way, with each
 *                mirror write strided by n and no tiling.
 */
#define R_NO_REMAP
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <math.h>
#if defined(__linux__)
#include <sys/mman.h>
#endif
#include <Rinternals.h>

static void advise(double *p, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  uintptr_t huge = (uintptr_t) 1 << 21, b = (uintptr_t) p, e = b + bytes;
  uintptr_t lo = (b + huge - 1) & ~(huge - 1), hi = e & ~(huge - 1);
  if (hi > lo) madvise((void *) lo, hi - lo, MADV_HUGEPAGE);
#endif
}

SEXP fill_huge(SEXP n_) {
  int n = Rf_asInteger(n_);
  size_t bytes = (size_t) n * (size_t) n * sizeof(double);
  const char *names[] = {"lsd", "eud", ""};
  SEXP res = PROTECT(Rf_mkNamed(VECSXP, names));
  for (int k = 0; k < 2; k++) {
    SET_VECTOR_ELT(res, k, Rf_allocMatrix(REALSXP, n, n));
    advise(REAL(VECTOR_ELT(res, k)), bytes);
    memset(REAL(VECTOR_ELT(res, k)), 0, bytes);
  }
  UNPROTECT(1);
  return res;
}

SEXP plain_loop(SEXP x_, SEXP y_, SEXP s_) {
  int n = Rf_length(x_);
  const double *x = REAL(x_), *y = REAL(y_), *s = REAL(s_);
  const char *names[] = {"lsd", "eud", ""};
  SEXP h_ = PROTECT(Rf_allocVector(REALSXP, n));
  SEXP res = PROTECT(Rf_mkNamed(VECSXP, names));
  SET_VECTOR_ELT(res, 0, Rf_allocMatrix(REALSXP, n, n));
  SET_VECTOR_ELT(res, 1, Rf_allocMatrix(REALSXP, n, n));
  double *h = REAL(h_), *L = REAL(VECTOR_ELT(res, 0)), *E = REAL(VECTOR_ELT(res, 1));
  ptrdiff_t nn = n;
  for (ptrdiff_t i = 0; i < nn; i++) h[i] = s[i] * 0.5;
  for (ptrdiff_t i = 0; i < nn; i++) {
    L[i + i * nn] = 0.0;
    E[i + i * nn] = 0.0;
    for (ptrdiff_t j = i + 1; j < nn; j++) {
      double dx = x[j] - x[i], dy = y[j] - y[i];
      double d = sqrt(dx * dx + dy * dy);
      E[i + j * nn] = d; E[j + i * nn] = d;
      double w = (h[j] + h[i]) * d;
      L[i + j * nn] = w; L[j + i * nn] = w;
    }
  }
  UNPROTECT(2);
  return res;
}
