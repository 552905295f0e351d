#!/usr/bin/env bash
# bench/verify/run.sh BUILD: vexl-library verify on packages of 65,290,
# 130,580 and 261,160 one-byte sections (many_sections.py): the instructions
# (callgrind, exact) of each against the count, and the peak resident set of
# the largest. Doubling the count may at most multiply the instructions by
# 2.15 (n log n is about 2.1; quadratic would be 4); the limits on the
# smallest count and on the memory are today's figures with a margin. Exits
# with status 1 when a figure is missed.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:?usage: bench/verify/run.sh BUILD}")
tool=$build/bin/vexl-library
for program in "$tool" valgrind python3; do
  command -v "$program" > /dev/null || { echo "bench/verify: $program is missing" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/verify-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Measured at bc02222: 52,136,601 instructions for 65,290 sections; 23,704 KiB
# for 261,160.
max_doubling=2.15 max_first_instructions=58000000 max_last_kib=30000

# instructions FILE: what verify of FILE executes, as callgrind counts it.
instructions() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$tool" verify "$1" 2> "$work/valgrind.err" > /dev/null ||
    { cat "$work/valgrind.err" >&2; return 1; }
  sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/valgrind.err"
}

failed=0
previous=
for count in 65290 130580 261160; do
  python3 "$here/many_sections.py" "$count" "$work/m$count.vexo"
  ours=$(instructions "$work/m$count.vexo") || { failed=1; continue; }
  if [ -z "$previous" ]; then
    limit="at most $max_first_instructions"
    ((ours <= max_first_instructions)) && verdict=PASS || verdict=FAIL
  else
    ratio=$(awk -v a="$ours" -v b="$previous" 'BEGIN { printf "%.2f", a / b }')
    limit="${ratio}x the count before, at most ${max_doubling}x"
    awk -v r="$ratio" -v l="$max_doubling" 'BEGIN { exit !(r <= l) }' && verdict=PASS || verdict=FAIL
  fi
  echo "verify of $count sections: $ours instructions ($limit) $verdict"
  [ "$verdict" = PASS ] || failed=1
  previous=$ours
done
kib=$(/usr/bin/time -f '%M' "$tool" verify "$work/m261160.vexo" 2>&1 > /dev/null | tail -n 1)
((kib <= max_last_kib)) && verdict=PASS || verdict=FAIL
echo "verify of 261160 sections: peak resident set $kib KiB (at most $max_last_kib KiB) $verdict"
[ "$verdict" = PASS ] || failed=1
exit $failed
