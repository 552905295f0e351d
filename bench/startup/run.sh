#!/usr/bin/env bash
# bench/startup/run.sh BUILD [--rounds N] [--loops N] [--cpu K] [--sdk DIR]
# [--only PROGRAM]: each program
# on its smallest real job against its floor, a program that needs the same
# shared libraries and exits (bench/startup/floor.cpp). Two figures each:
# instructions (callgrind, exact and repeatable) against the floor's, and time,
# as the median of N rounds (default 11), each round timing 300 runs of the
# job and 300 of the floor (--loops), alternating, pinned to one processor
# (default the last). The limits below are today's figures with a margin, so
# that a regression fails; the goals not reached yet are in
# bench/README.md. BUILD must be configured with
# -DVEXL_BUILD_BENCH=ON. --sdk times the programs of a tree installed before
# (a build kept aside) instead of installing BUILD's, with BUILD's floors;
# --only measures one program. Exits with status 1 when a figure is missed.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
usage="usage: bench/startup/run.sh BUILD [--rounds N] [--loops N] [--cpu K] [--sdk DIR] [--only PROGRAM]"
build=$(realpath "${1:?$usage}")
shift
rounds=11 loops=300 cpu=$(($(nproc) - 1)) kept_sdk= programs="vexl-boardspec vexl-library vexl fpga-program"
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --loops) loops=$2; shift 2 ;;
    --cpu) cpu=$2; shift 2 ;;
    --sdk) kept_sdk=$(realpath "$2"); shift 2 ;;
    --only) programs=$2; shift 2 ;;
    *) echo "bench/startup: unknown option $1" >&2; exit 2 ;;
  esac
done
floors=$build/bench/startup
for tool in valgrind taskset; do
  command -v $tool >/dev/null || { echo "bench/startup: $tool is missing" >&2; exit 1; }
done
for program in $programs; do
  for file in "$build/bin/$program" "$floors/startup_floor_$program"; do
    [ -x "$file" ] || { echo "bench/startup: $file is missing (build with -DVEXL_BUILD_BENCH=ON)" >&2; exit 1; }
  done
done

work=$(mktemp -d "${TMPDIR:-/tmp}/startup-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
"$build/bin/vexl-library" hdl-comp-pkg "$repo/examples/hdl_component/hdl_lib.xml" -o hdl_lib.vexo >/dev/null &&
  "$build/bin/vexl-library" create -name hdl_lib -vendor example -version 1.0 hdl_lib.vexo >/dev/null &&
  if [ -n "$kept_sdk" ]; then cp -a "$kept_sdk" "$work/sdk"; else cmake --install "$build" --prefix "$work/sdk" >/dev/null; fi ||
  { echo "bench/startup: could not make the library or the SDK tree" >&2; exit 1; }
head -c 4096 /dev/zero > fpga.bin
cp hdl_lib.vexlib kernel.vexx
export QEL_EMU_LOG=$work/programming.log

fake_perl=$floors/startup_fake_perl
board=$repo/examples/boards/qel_dualmem/board_spec.xml
# The programs as installed, as users run them; a tree kept aside (--sdk) is
# copied to the same place, since vexl's work grows with its path's depth.
sdk=$work/sdk
arch=$(ls "$sdk/host")
# The smallest real job of each program, and its floor's command.
job_vexl_boardspec=("$sdk/$arch/bin/vexl-boardspec" "$board" name)
floor_vexl_boardspec=("$floors/startup_floor_vexl-boardspec")
job_vexl_library=("$sdk/$arch/bin/vexl-library" list hdl_lib.vexlib)
floor_vexl_library=("$floors/startup_floor_vexl-library")
job_vexl=("$sdk/bin/vexl" --perl "$fake_perl" help)
floor_vexl=("$floors/startup_floor_vexl" "$fake_perl")
job_fpga_program=("$sdk/host/$arch/bin/fpga-program" /dev/qel0 fpga.bin kernel.vexx)
floor_fpga_program=("$floors/startup_floor_fpga-program")

needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' '; }

# instructions COMMAND...: what the process executes until it exits or
# replaces itself (vexl), as callgrind counts it.
instructions() {
  rm -f "$work"/callgrind.out*
  valgrind --tool=callgrind --dump-before=execv --callgrind-out-file="$work/callgrind.out" "$@" \
    >/dev/null 2>"$work/valgrind.err" || { cat "$work/valgrind.err" >&2; return 1; }
  cat "$work"/callgrind.out* | awk '/^totals:/ { sum += $2 } END { print sum + 0 }'
}

# paired_seconds JOB_ARRAY FLOOR_ARRAY: "<job seconds> <floor seconds>" of
# $loops runs of each, pinned to $cpu, the two alternating run by run so that
# the machine's load falls on both alike.
paired_seconds() {
  local -n first=$1 second=$2
  taskset -c "$cpu" bash -c '
    loops=$1 count=$2; shift 2
    first=("${@:1:count}") second=("${@:count+1}")
    a=0 b=0
    for ((i = 0; i < loops; i++)); do
      t0=${EPOCHREALTIME/./}; "${first[@]}" >/dev/null || exit 1
      t1=${EPOCHREALTIME/./}; "${second[@]}" >/dev/null || exit 1
      t2=${EPOCHREALTIME/./}
      a=$((a + t1 - t0)) b=$((b + t2 - t1))
    done
    awk -v a="$a" -v b="$b" "BEGIN { printf \"%.4f %.4f\\n\", a / 1e6, b / 1e6 }"' \
    pair "$loops" "${#first[@]}" "${first[@]}" "${second[@]}"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
within() { awk -v r="$1" -v l="$2" 'BEGIN { exit !(r <= l) }'; }
# verdict RATIO LIMIT: sets $verdict, and $failed when the limit is missed.
verdict() { if within "$1" "$2"; then verdict=PASS; else verdict=FAIL failed=1; fi; }

# Instruction ratios measured at bc02222: 1.185x, 1.053x, 1.051x, 1.026x.
declare -A instruction_limit=([vexl-boardspec]=1.22 [vexl-library]=1.09 [vexl]=1.09 [fpga-program]=1.06)
# Time ratios measured on the shared machine: 1.10x to 1.14x; they move by
# about 0.05 between runs.
time_limit=1.25

failed=0
for program in $programs; do
  name=${program//-/_}
  declare -n job=job_$name floor=floor_$name
  # fpga-program and its floor dlopen the emulated board runtime, which is
  # never installed; the other programs search no further folder.
  if [ "$program" = fpga-program ]; then export LD_LIBRARY_PATH=$build/lib/emulated-board; else unset LD_LIBRARY_PATH; fi
  if [ "$(needed "${job[0]}")" != "$(needed "${floor[0]}")" ]; then
    echo "$program: the floor needs $(needed "${floor[0]}")instead of $(needed "${job[0]}")FAIL"
    failed=1
    continue
  fi
  ours=$(instructions "${job[@]}") && base=$(instructions "${floor[@]}") || { failed=1; continue; }
  ratio=$(awk -v a="$ours" -v b="$base" 'BEGIN { printf "%.3f", a / b }')
  verdict "$ratio" "${instruction_limit[$program]}"
  echo "$program instructions: $ours vs $base, ${ratio}x (limit ${instruction_limit[$program]}x) $verdict"
  ratios=() ours_times=() base_times=()
  for ((round = 0; round < rounds; round++)); do
    read -r ours base < <(paired_seconds job floor) && [ -n "$base" ] ||
      { echo "$program: a run failed" >&2; failed=1; continue 2; }
    ours_times+=("$ours") base_times+=("$base")
    ratios+=("$(awk -v a="$ours" -v b="$base" 'BEGIN { print a / b }')")
  done
  ratio=$(printf '%s\n' "${ratios[@]}" | median)
  verdict "$ratio" "$time_limit"
  printf '%s time, %d runs x %d rounds on cpu %s: %ss vs %ss, median ratio %.3fx (limit %sx) %s\n' \
    "$program" "$loops" "$rounds" "$cpu" "$(printf '%s\n' "${ours_times[@]}" | median)" \
    "$(printf '%s\n' "${base_times[@]}" | median)" "$ratio" "$time_limit" "$verdict"
  unset -n job floor
done
exit $failed
