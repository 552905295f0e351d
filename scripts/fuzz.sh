#!/usr/bin/env bash
# scripts/fuzz.sh [seconds]: builds the fuzz targets with clang's libFuzzer
# under AddressSanitizer and UndefinedBehaviorSanitizer (in build-fuzz, or
# the folder named by VEXL_FUZZ_BUILD_DIR) and
# runs every target at once for the given time (default 60 s), each from its
# committed corpus and regression inputs with its dictionary. New inputs go
# to <build>/fuzz-corpus/<target>, findings to <build>/fuzz-findings/.
# Prints each target's executions and coverage; the status is 1 when a
# target found something.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
dir=${VEXL_FUZZ_BUILD_DIR:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXL_FUZZ=ON >/dev/null
cmake --build "$dir" --target qel_fuzz_targets -j "$(nproc)" >/dev/null

fuzz_dir=tests/fuzz
mkdir -p "$dir/fuzz-findings" "$dir/fuzz-logs"
pids=()
targets=()
for fuzzer in "$dir"/fuzz/*_fuzzer; do
  target=$(basename "$fuzzer" _fuzzer)
  corpus="$dir/fuzz-corpus/$target"
  mkdir -p "$corpus"
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=1 -print_final_stats=1
        -artifact_prefix="$dir/fuzz-findings/$target-")
  [ -f "$fuzz_dir/dict/$target.dict" ] && args+=(-dict="$fuzz_dir/dict/$target.dict")
  seeds=("$fuzz_dir/corpus/$target")
  [ -d "$fuzz_dir/regressions/$target" ] && seeds+=("$fuzz_dir/regressions/$target")
  "$fuzzer" "${args[@]}" "$corpus" "${seeds[@]}" >"$dir/fuzz-logs/$target.log" 2>&1 &
  pids+=($!)
  targets+=("$target")
done

status=0
for i in "${!pids[@]}"; do
  target=${targets[$i]}
  log="$dir/fuzz-logs/$target.log"
  if wait "${pids[$i]}"; then
    result=ok
  else
    result=FOUND
    status=1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  features=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  printf '%-18s %-5s executions %-10s coverage %-6s features %s\n' "$target" "$result" "${runs:-?}" "${cov:-?}" "${features:-?}"
  if [ "$result" = FOUND ]; then tail -40 "$log"; fi
done
exit "$status"
