#!/usr/bin/env bash
# The exactness matrix: builds the kernel, every source in src/ but
# entry_points.cpp as it is, with every compiler, flag set and architecture
# listed below, links it with the driver, runs it (under qemu-user or wine64
# where the target is not this machine) and compares every output line with
# the plain reference loop built by g++ -O0 -ffp-contract=off. Only the
# kernel's objects get the flags under test; the driver is always built with
# safe ones. The reference applies the target's rule for which NaN an
# operation returns (see reference.cpp), so the NA or NaN of every cell is
# compared too.
#
# Every build must compile, run and match: a missing toolchain, a build that
# fails and a difference are all failures. Exits non-zero on any of them.
#
#   tools/cross/run.sh            the whole matrix
#   tools/cross/run.sh arm64      only the builds whose target starts so
#
# KERNEL="a.cpp b.cpp" builds other kernel sources in their place (for
# checking that the matrix catches a kernel without the guard).
set -uo pipefail
cd "$(dirname "$0")/../.."
if [ -n "${KERNEL:-}" ]; then
  read -r -a kernel <<< "$KERNEL"
else
  kernel=()
  for f in src/*.cpp; do [ "$f" = src/entry_points.cpp ] || kernel+=("$f"); done
fi
for k in "${!kernel[@]}"; do kernel[$k]=$(realpath "${kernel[$k]}"); done
only=${1:-}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
driver=tools/cross/driver.cpp

x86_flags=(
  "-O0" "-O2" "-Os" "-O3 -march=native -funroll-loops"
  "-O3 -march=native -ffast-math" "-Ofast -march=native"
  "-O2 -march=native -ffp-contract=fast"
  "-O3 -march=native -ffinite-math-only -fno-signed-zeros"
)
cross_flags=("-O2" "-O3 -ffast-math" "-O2 -ffp-contract=fast")
windows_flags=("-O2" "-O3 -march=native -ffast-math" "-Ofast -march=native")

# Each build: target|compiler|kernel flags. The portable two-lane path,
# which ppc64le, s390x and riscv64 take, is also built on x86-64 by name,
# and so is the two-lane SSE2 pass of x86-64 processors without AVX.
builds=()
for f in "${x86_flags[@]}"; do
  builds+=("x86-64|g++|$f" "x86-64|clang++|$f")
done
for arch in arm64 ppc64le s390x riscv64; do
  for f in "${cross_flags[@]}"; do builds+=("$arch|gcc|$f" "$arch|clang|$f"); done
done
for f in "${windows_flags[@]}"; do builds+=("windows-x86-64|x86_64-w64-mingw32-g++|$f"); done
builds+=("x86-64-portable|g++|-Ofast -march=native -DVEMBRALE_PLAIN_VEC2"
         "x86-64-portable|clang++|-O3 -march=native -ffast-math -DVEMBRALE_PLAIN_VEC2")
# Each layout forced for every count, so that every path meets every case;
# on x86-64 the staged tiles run four lanes where this processor has AVX,
# and the staged-sse2 builds force their two-lane pass.
for layout in tiles staged; do
  builds+=("x86-64-$layout|g++|-O2 -DVEMBRALE_LAYOUT=$layout"
           "x86-64-$layout|clang++|-O3 -march=native -ffast-math -DVEMBRALE_LAYOUT=$layout")
  for arch in arm64 ppc64le; do
    builds+=("$arch-$layout|gcc|-O2 -DVEMBRALE_LAYOUT=$layout")
  done
done
for compiler in g++ clang++; do
  builds+=("x86-64-staged-sse2|$compiler|-O2 -DVEMBRALE_LAYOUT=staged -DVEMBRALE_ISA=sse2"
           "x86-64-staged-avx|$compiler|-O0 -DVEMBRALE_LAYOUT=staged -DVEMBRALE_ISA=avx")
done
builds+=("windows-x86-64|x86_64-w64-mingw32-g++|-O2 -DVEMBRALE_LAYOUT=staged")

# The GNU triple and the qemu-user emulator of each Linux target.
triple() {
  case $1 in
    arm64*) echo "aarch64-linux-gnu aarch64" ;;
    ppc64le*) echo "powerpc64le-linux-gnu ppc64le" ;;
    s390x*) echo "s390x-linux-gnu s390x" ;;
    riscv64*) echo "riscv64-linux-gnu riscv64" ;;
  esac
}

# Which NaN an operation on NaNs returns, by target (see reference.cpp).
nan_rule() {
  case $1 in
    arm64* | s390x*) echo signalling ;;
    riscv64*) echo canonical ;;
    *) echo first ;;
  esac
}

# Sets cxx (the compiler command) and run (how to start the program).
toolchain() {
  local target=$1 compiler=$2 t q
  run=""
  case $target in
    x86-64*) cxx="$compiler -std=gnu++14" ;;
    windows-x86-64) cxx="$compiler -std=gnu++14"; run=/usr/lib/wine/wine64 ;;
    *)
      read -r t q <<< "$(triple "$target")"
      if [ "$compiler" = gcc ]; then cxx="$t-g++ -std=gnu++14"; else cxx="clang++ --target=$t -std=gnu++14"; fi
      run="qemu-$q"
      ;;
  esac
}

# Builds and runs one entry; writes its result line to $out/$k.line and its
# output to $out/$k.txt. Returns non-zero on any failure.
one() {
  local k=$1 target compiler flags exe
  IFS='|' read -r target compiler flags <<< "${builds[$k]}"
  toolchain "$target" "$compiler"
  exe="$out/$k.exe"
  local label
  label=$(printf '%-16s %-22s %s' "$target" "$compiler" "$flags")
  local objs=() f o ok=1
  {
    for f in "${kernel[@]}"; do
      o="$out/$k.$(basename "$f" .cpp).o"
      # shellcheck disable=SC2086
      $cxx $flags -c -I src -o "$o" "$f" || { ok=0; break; }
      objs+=("$o")
    done
    [ "$ok" = 1 ] && $cxx -O2 -ffp-contract=off -c -o "$out/$k.driver.o" "$driver" &&
      $cxx -static -o "$exe" "$out/$k.driver.o" "${objs[@]}"
  } > "$out/$k.log" 2>&1
  if [ $? != 0 ]; then
    echo "FAIL  $label: does not build" > "$out/$k.line"
    sed 's/^/      /' "$out/$k.log" | head -n 8 >> "$out/$k.line"
    return 1
  fi
  if ! $run "$exe" 2> "$out/$k.err" | tr -d '\r' > "$out/$k.txt" || [ ! -s "$out/$k.txt" ]; then
    echo "FAIL  $label: does not run" > "$out/$k.line"
    head -n 5 "$out/$k.err" | sed 's/^/      /' >> "$out/$k.line"
    return 1
  fi
  local ref
  ref="$out/reference-$(nan_rule "$target").txt"
  if cmp -s "$ref" "$out/$k.txt"; then
    echo "exact $label" > "$out/$k.line"
  else
    echo "FAIL  $label: $(diff "$ref" "$out/$k.txt" | grep -c '^>') of $(wc -l < "$ref") lines differ" > "$out/$k.line"
    diff "$ref" "$out/$k.txt" | grep '^>' | head -n 3 | sed 's/^/      /' >> "$out/$k.line"
    return 1
  fi
}

g++ -std=gnu++14 -O0 -ffp-contract=off -o "$out/reference" "$driver" tools/cross/reference.cpp || exit 1
for rule in first signalling canonical; do
  VEMBRALE_NAN_RULE=$rule "$out/reference" > "$out/reference-$rule.txt" || exit 1
done
echo "reference: plain loop, g++ -O0 -ffp-contract=off, NaN rules first, signalling, canonical; $(tail -n 1 "$out/reference-first.txt")"

# Wine sets up its prefix on first use; do it once, before the parallel runs.
if [ -z "$only" ] || [[ windows-x86-64 == "$only"* ]]; then
  export WINEDEBUG=-all WINEPREFIX="${WINEPREFIX:-$out/wine}"
  if [ -x /usr/lib/wine/wine64 ]; then /usr/lib/wine/wine64 cmd /c exit > /dev/null 2>&1 || true; fi
fi

jobs_max=$(nproc)
picked=()
for k in "${!builds[@]}"; do
  [[ -z "$only" || "${builds[$k]%%|*}" == "$only"* ]] || continue
  picked+=("$k")
  while [ "$(jobs -rp | wc -l)" -ge "$jobs_max" ]; do wait -n; done
  one "$k" &
done
wait

fail=0 exact=0
for k in "${picked[@]}"; do
  [ -f "$out/$k.line" ] || echo "FAIL  build $k: no result" > "$out/$k.line"
  cat "$out/$k.line"
  case $(head -n 1 "$out/$k.line") in exact*) exact=$((exact + 1)) ;; *) fail=$((fail + 1)) ;; esac
done
echo "exactness matrix: $exact of ${#picked[@]} builds exact, $fail failed"
[ "$fail" = 0 ] && [ "${#picked[@]}" -gt 0 ]
