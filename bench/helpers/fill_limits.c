/* Reference calls for the benchmark; not part of the package.
 *
 * fill_floor(n): the floor. Two n x n double matrices allocated through R,
 *   their 2 MiB-aligned interior advised as huge pages, every page faulted in
 *   with one madvise(MADV_POPULATE_WRITE) per matrix, then non-zero data
 *   written front to back with non-temporal stores and a store fence: the
 *   cost of the pages and of 16 n^2 bytes of data, with no arithmetic.
 * fill_huge(n): the same matrices advised as huge pages and zeroed with
 *   memset, which faults the pages in one at a time. This host writes zero
 *   lines faster than data, so it is kept for comparison only.
 * page_advice(n): the return codes of the two madvise calls on one fresh
 *   n x n matrix (0 = done, else errno), to show the floor got what it asked.
 * plain_loop(x, y, size): the pair loop written the plain way, with each
 *   mirror write strided by n and no tiling.
 * fresh_from(bytes): from now on, malloc maps every block of `bytes` or more
 *   afresh and unmaps it on free (glibc's M_MMAP_THRESHOLD, fixed), so that
 *   every large result starts on fresh pages; TRUE where that was done.
 */
#define R_NO_REMAP
#include <errno.h>
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif
#if defined(__x86_64__)
#include <emmintrin.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <Rinternals.h>

#if defined(__linux__) && !defined(MADV_POPULATE_WRITE)
#define MADV_POPULATE_WRITE 23 /* Linux 5.14; older kernels return EINVAL */
#endif

/* [*lo, *hi): the whole pages of `page` bytes (a power of two) in [p, p + bytes). */
static int whole_pages(void *p, size_t bytes, uintptr_t page, uintptr_t *lo, uintptr_t *hi) {
  uintptr_t b = (uintptr_t) p, e = b + bytes;
  *lo = (b + page - 1) & ~(page - 1);
  *hi = e & ~(page - 1);
  return *hi > *lo;
}

static int advise_huge(double *p, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  uintptr_t lo, hi;
  if (!whole_pages(p, bytes, (uintptr_t) 1 << 21, &lo, &hi)) return -1;
  return madvise((void *) lo, hi - lo, MADV_HUGEPAGE) == 0 ? 0 : errno;
#else
  (void) p; (void) bytes;
  return -1;
#endif
}

/* Matrices under 1 MiB mostly come from pages malloc already holds. */
static int populate(double *p, size_t bytes) {
#if defined(__linux__)
  uintptr_t lo, hi;
  long page = sysconf(_SC_PAGESIZE);
  if (bytes < ((size_t) 1 << 20)) return -1;
  if (!whole_pages(p, bytes, page > 0 ? (uintptr_t) page : 4096, &lo, &hi)) return -1;
  return madvise((void *) lo, hi - lo, MADV_POPULATE_WRITE) == 0 ? 0 : errno;
#else
  (void) p; (void) bytes;
  return -1;
#endif
}

/* count doubles of non-zero data, 1, 2, 3, ..., with non-temporal stores:
 * a line of four independent two-lane counters per step, so that the adds
 * never hold the stores up. */
static void stream_data(double *p, size_t count) {
#if defined(__x86_64__)
  size_t k = 0;
  if (((uintptr_t) p & 15) != 0 && count > 0) {
    double first = 1.0;
    long long bits;
    memcpy(&bits, &first, sizeof bits);
    _mm_stream_si64((long long *) p, bits);
    k = 1;
  }
  const __m128d step = _mm_set1_pd(8.0);
  __m128d v0 = _mm_set_pd((double) k + 2.0, (double) k + 1.0);
  __m128d v1 = _mm_add_pd(v0, _mm_set1_pd(2.0));
  __m128d v2 = _mm_add_pd(v0, _mm_set1_pd(4.0));
  __m128d v3 = _mm_add_pd(v0, _mm_set1_pd(6.0));
  for (; k + 8 <= count; k += 8) {
    _mm_stream_pd(p + k, v0);
    _mm_stream_pd(p + k + 2, v1);
    _mm_stream_pd(p + k + 4, v2);
    _mm_stream_pd(p + k + 6, v3);
    v0 = _mm_add_pd(v0, step);
    v1 = _mm_add_pd(v1, step);
    v2 = _mm_add_pd(v2, step);
    v3 = _mm_add_pd(v3, step);
  }
  for (; k < count; k++) {
    double value = (double) k + 1.0;
    long long bits;
    memcpy(&bits, &value, sizeof bits);
    _mm_stream_si64((long long *) (p + k), bits);
  }
  _mm_sfence();
#else
  for (size_t k = 0; k < count; k++) p[k] = (double) k + 1.0;
#endif
}

static SEXP two_matrices(int n) {
  const char *names[] = {"lsd", "eud", ""};
  SEXP res = PROTECT(Rf_mkNamed(VECSXP, names));
  for (int k = 0; k < 2; k++) SET_VECTOR_ELT(res, k, Rf_allocMatrix(REALSXP, n, n));
  UNPROTECT(1);
  return res;
}

SEXP fill_floor(SEXP n_) {
  int n = Rf_asInteger(n_);
  size_t count = (size_t) n * (size_t) n, bytes = count * sizeof(double);
  SEXP res = PROTECT(two_matrices(n));
  for (int k = 0; k < 2; k++) {
    double *p = REAL(VECTOR_ELT(res, k));
    (void) advise_huge(p, bytes);
    (void) populate(p, bytes);
    stream_data(p, count);
  }
  UNPROTECT(1);
  return res;
}

SEXP fill_huge(SEXP n_) {
  int n = Rf_asInteger(n_);
  size_t bytes = (size_t) n * (size_t) n * sizeof(double);
  SEXP res = PROTECT(two_matrices(n));
  for (int k = 0; k < 2; k++) {
    double *p = REAL(VECTOR_ELT(res, k));
    (void) advise_huge(p, bytes);
    memset(p, 0, bytes);
  }
  UNPROTECT(1);
  return res;
}

SEXP page_advice(SEXP n_) {
  int n = Rf_asInteger(n_);
  size_t bytes = (size_t) n * (size_t) n * sizeof(double);
  SEXP m = PROTECT(Rf_allocMatrix(REALSXP, n, n));
  SEXP out = PROTECT(Rf_allocVector(INTSXP, 2));
  INTEGER(out)[0] = advise_huge(REAL(m), bytes);
  INTEGER(out)[1] = populate(REAL(m), bytes);
  UNPROTECT(2);
  return out;
}

SEXP plain_loop(SEXP x_, SEXP y_, SEXP s_) {
  int n = Rf_length(x_);
  const double *x = REAL(x_), *y = REAL(y_), *s = REAL(s_);
  SEXP h_ = PROTECT(Rf_allocVector(REALSXP, n));
  SEXP res = PROTECT(two_matrices(n));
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

/* glibc raises its mmap threshold to the size of each mapped block freed, up
 * to 32 MiB, and then serves blocks under it from memory the process already
 * holds, faulted in or not: at n = 2,000 a result may or may not start on
 * fresh pages, at 2,048 (just over 32 MiB a matrix) it always does. */
SEXP fresh_from(SEXP bytes_) {
#if defined(__GLIBC__) && defined(M_MMAP_THRESHOLD)
  return Rf_ScalarLogical(mallopt(M_MMAP_THRESHOLD, Rf_asInteger(bytes_)) == 1);
#else
  (void) bytes_;
  return Rf_ScalarLogical(0);
#endif
}
