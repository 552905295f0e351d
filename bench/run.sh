#!/usr/bin/env bash
# bench/run.sh [build dir]: runs every benchmark against the programs of the
# build (default: build, which must be configured with -DVEXL_BUILD_BENCH=ON):
# each bench/*/run.sh and the HDL specification reader's program
# bench/efi_bench, which checks its own figures. Prints which of them missed
# a figure and exits with status 1 when any did.
set -uo pipefail
build=$(realpath "${1:-build}")
cd "$(dirname "$0")/.." || exit 1
[ -x "$build/bench/efi_bench" ] ||
  { echo "bench/run.sh: $build has no benchmarks (configure it with -DVEXL_BUILD_BENCH=ON)" >&2; exit 1; }
failed=()
for script in bench/*/run.sh; do
  echo "== $script"
  bash "$script" "$build" || failed+=("$script")
done
echo "== bench/efi ($build/bench/efi_bench)"
"$build/bench/efi_bench" || failed+=(bench/efi)
if [ "${#failed[@]}" -gt 0 ]; then
  echo "missed a figure: ${failed[*]}"
  exit 1
fi
echo "every benchmark met its figures"
