#!/usr/bin/env bash
# The safety jobs: exported symbols, protection under gctorture, valgrind
# memcheck, AddressSanitizer with UBSan, allocation failure, and a fuzz of
# the R functions' arguments.
# Expects the package installed in $LIB (make install does that).
set -euo pipefail
cd "$(dirname "$0")/../.."
LIB=${LIB:-$PWD/.lib}
export R_LIBS=$LIB
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

echo "== exported symbols"
so="$LIB/vembrale/libs/vembrale.so"
exports=$(nm -D --defined-only "$so" | awk '{ print $3 }' | sort | tr '\n' ' ')
echo "vembrale.so exports: $exports"
[ "$exports" = "lspairdist lspairdistla " ] || { echo "expected exactly lspairdist and lspairdistla"; exit 1; }

echo "== protection under gctorture"
Rscript tools/safety/gctorture.R 2> "$tmp/gctorture.err" || { cat "$tmp/gctorture.err"; exit 1; }
if grep -i "stack imbalance" "$tmp/gctorture.err"; then exit 1; fi
echo "no stack imbalance reported"

echo "== valgrind memcheck"
R -d "valgrind --error-exitcode=3" --vanilla --slave -f tools/safety/valgrind.R \
  > "$tmp/valgrind.log" 2>&1 || { tail -n 40 "$tmp/valgrind.log"; exit 1; }
grep -v '^==' "$tmp/valgrind.log" || true
grep 'ERROR SUMMARY' "$tmp/valgrind.log"

echo "== AddressSanitizer and UBSan"
mkdir -p "$PWD/.lib-sanitize"
# The install-time load test would run without the preloaded runtime.
R_MAKEVARS_USER="$PWD/tools/makevars/sanitize.mk" \
  R CMD INSTALL --preclean --no-test-load --library="$PWD/.lib-sanitize" . > "$tmp/san-install.log" 2>&1 ||
  { cat "$tmp/san-install.log"; exit 1; }
rm -f src/*.o src/*.so
LD_PRELOAD=$(g++ -print-file-name=libasan.so) ASAN_OPTIONS=detect_leaks=0 \
  R_LIBS="$PWD/.lib-sanitize:$LIB" VEMBRALE_BUILD=sanitize VEMBRALE_LIB="$PWD/.lib-sanitize" \
  Rscript tools/run-tests.R > "$tmp/san.log" 2>&1 || { tail -n 60 "$tmp/san.log"; exit 1; }
head -n 1 "$tmp/san.log"
reports=$(grep -cE 'ERROR: AddressSanitizer|runtime error:' "$tmp/san.log" || true)
tail -n 1 "$tmp/san.log"
echo "sanitizer reports: $reports"
[ "$reports" = 0 ] || { grep -E -A 20 'ERROR: AddressSanitizer|runtime error:' "$tmp/san.log" | head -n 60; exit 1; }

echo "== allocation failure under a 10 GB address-space limit"
(ulimit -v 10000000 && Rscript tools/safety/alloc-failure.R)

echo "== every pair of 3e5 points under an 8 GB address-space limit"
(ulimit -v 8000000 && Rscript tools/safety/too-many-pairs.R)

echo "== radius pairs that cannot fit, under an 8 GB address-space limit and without"
(ulimit -v 8000000 && Rscript tools/safety/near-refusals.R)
Rscript tools/safety/near-refusals.R

echo "== 20,000 seeded random calls of the exported functions"
Rscript tools/safety/fuzz.R 20000 1
