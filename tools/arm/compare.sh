#!/usr/bin/env bash
# Builds the kernel, src/pair_measures.cpp as it is, with the driver for
# x86-64 and for arm64 (g++ and, where it links, clang), runs the arm64
# builds under qemu-user and compares every output line with x86-64's. The
# portable two-lane path, which neither of those takes, is built on x86-64
# and compared too.
set -euo pipefail
cd "$(dirname "$0")/../.."
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
src="tools/arm/driver.cpp src/pair_measures.cpp"

g++ -std=gnu++14 -O2 -o "$out/x86-64" $src
"$out/x86-64" > "$out/x86-64.txt"
cases=$(tail -n 1 "$out/x86-64.txt")

builds=("aarch64-linux-gnu-g++ -O2" "aarch64-linux-gnu-g++ -O3 -mcpu=neoverse-n1")
if command -v clang++ >/dev/null 2>&1; then
  builds+=("clang++ --target=aarch64-linux-gnu -O2" "clang++ --target=aarch64-linux-gnu -O3 -mcpu=neoverse-n1")
fi

fail=0
# The portable two-lane path that targets without SSE2 or NEON take.
g++ -std=gnu++14 -O2 -DVEMBRALE_PLAIN_VEC2 -o "$out/plain" $src
"$out/plain" > "$out/plain.txt"
if cmp -s "$out/x86-64.txt" "$out/plain.txt"; then
  echo "x86-64 [portable pair, no SSE2]: $cases, identical to the SSE2 build"
else
  echo "x86-64 [portable pair, no SSE2]: differs in $(diff "$out/x86-64.txt" "$out/plain.txt" | grep -c '^>') lines"
  fail=1
fi
for b in "${builds[@]}"; do
  exe="$out/arm64-$(echo "$b" | tr -c 'a-zA-Z0-9' '_')"
  # shellcheck disable=SC2086
  if ! $b -std=gnu++14 -static -o "$exe" $src 2> "$exe.log"; then
    echo "arm64 [$b]: does not build here, skipped"; sed 's/^/  /' "$exe.log" | head -n 5
    continue
  fi
  qemu-aarch64 "$exe" > "$exe.txt"
  if cmp -s "$out/x86-64.txt" "$exe.txt"; then
    echo "arm64 [$b]: $cases, identical to x86-64"
  else
    echo "arm64 [$b]: differs from x86-64 in $(diff "$out/x86-64.txt" "$exe.txt" | grep -c '^>') lines"
    diff "$out/x86-64.txt" "$exe.txt" | head -n 6
    fail=1
  fi
done
exit $fail
