#!/usr/bin/env bash
# bench/board/rounds.sh BEFORE AFTER PARSE_FLOOR BOARD [ROUNDS] [CPU]: the
# wall-clock time of one run of each of four programs on BOARD, pinned to one
# processor (default the last) and taken in rounds that run them one after
# another: BEFORE and AFTER (two vexl-boardspec binaries, numglobalmems),
# PARSE_FLOOR --parse-only and xmllint --noout. Prints the median of ROUNDS
# rounds (default 61) of each in milliseconds and as a ratio to xmllint's.
set -euo pipefail
before=$1 after=$2 floor=$3 board=$4
rounds=${5:-61}
cpu=${6:-$(($(nproc) - 1))}
names=(before after parse-alone xmllint)
commands=("$before $board numglobalmems" "$after $board numglobalmems" "$floor --parse-only $board"
          "xmllint --noout $board")
work=$(mktemp -d "${TMPDIR:-/tmp}/board-rounds.XXXXXX")
trap 'rm -rf "$work"' EXIT
for ((round = 0; round < rounds; round++)); do
  for k in 0 1 2 3; do
    start=$(date +%s%N)
    # Word splitting of the command is wanted: the paths hold no blanks.
    taskset -c "$cpu" ${commands[$k]} >/dev/null
    echo $((($(date +%s%N) - start) / 1000)) >>"$work/${names[$k]}"
  done
done
median() { sort -n "$work/$1" | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
peer=$(median xmllint)
for name in "${names[@]}"; do
  value=$(median "$name")
  awk -v n="$name" -v v="$value" -v p="$peer" 'BEGIN {printf "%-12s %7.1f ms  %.2fx\n", n, v / 1000, v / p}'
done
