// The two routines R calls through .Call, and the only code here that
// touches SEXP: check the arguments, protect, allocate, fill, return.
#define R_NO_REMAP

#include <climits>
#include <cstddef>

#include <R_ext/Visibility.h>
#include <Rinternals.h>

#include "pair_measures.h"

namespace {

// Stops with an R error unless argument `pos` (1-based, called `name`) is a
// double vector. These checks run before anything is duplicated or
// allocated, and no C++ object with a destructor is alive when Rf_error jumps
// out.
void check_double(const char* fun, SEXP a, int pos, const char* name) {
  if (TYPEOF(a) != REALSXP) {
    Rf_error("%s(): argument %d (`%s`) must be a double vector, not %s",
             fun, pos, name, Rf_type2char(TYPEOF(a)));
  }
}

// As check_double(), and the vector must have at least n elements: a
// shorter one would be read past its end. Of a longer one only the first n
// are read.
void check_argument(const char* fun, SEXP a, int pos, const char* name,
                    R_xlen_t n) {
  check_double(fun, a, pos, name);
  if (XLENGTH(a) < n) {
    Rf_error("%s(): argument %d (`%s`) has length %lld, but `x` has %lld "
             "points; give one value per point", fun, pos, name,
             static_cast<long long>(XLENGTH(a)), static_cast<long long>(n));
  }
}

template <SizeTransform T>
SEXP pair_measures(const char* fun, SEXP x, SEXP y, SEXP size) {
  check_double(fun, x, 1, "x");
  // An n x n matrix needs n below 2^31; a longer x is refused before
  // Rf_length would fail on it.
  if (XLENGTH(x) > INT_MAX) {
    Rf_error("%s(): argument 1 (`x`) has %lld points, more than the %d rows an R "
             "matrix can have", fun, static_cast<long long>(XLENGTH(x)), INT_MAX);
  }
  const int n = Rf_length(x);
  // With no points, y and size are never read or copied, whatever they hold.
  if (n > 0) {
    check_argument(fun, y, 2, "y", n);
    check_argument(fun, size, 3, "size", n);
  }

  // The half-extents are written over the first n elements of a copy; the
  // caller's sizes stay as they are, a longer vector's tail included.
  SEXP work = Rf_protect(n > 0 ? Rf_duplicate(size) : R_NilValue);
  const char* names[] = {"lsd", "eud", ""};
  SEXP result = Rf_protect(Rf_mkNamed(VECSXP, names));
  SET_VECTOR_ELT(result, 0, Rf_allocMatrix(REALSXP, n, n));
  SET_VECTOR_ELT(result, 1, Rf_allocMatrix(REALSXP, n, n));

  if (n > 0) {
    lspairfill<T>(n, REAL(x), REAL(y), REAL(work),
                  REAL(VECTOR_ELT(result, 0)), REAL(VECTOR_ELT(result, 1)));
  }
  Rf_unprotect(2);
  return result;
}

}  // namespace

extern "C" {

// Size-weighted distances with half-extent size * 0.5.
attribute_visible SEXP lspairdist(SEXP x, SEXP y, SEXP size) {
  return pair_measures<SizeTransform::halve>("lspairdist", x, y, size);
}

// Size-weighted distances with half-extent sqrt(size) * 0.5.
attribute_visible SEXP lspairdistla(SEXP x, SEXP y, SEXP size) {
  return pair_measures<SizeTransform::root_halve>("lspairdistla", x, y, size);
}

}  // extern "C"
