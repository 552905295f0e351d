#!/usr/bin/env bash
# bench/board/run.sh BUILD: vexl-boardspec against xmllint --noout on two
# generated 5 MiB boards (many memories; mostly interfaces), and its start-up
# on a small board against a program that links the same libraries and exits.
# The floor lines show what is under the first figures: tinyxml2 parsing the
# board and reading each name and value once, against the same peer. BUILD
# must be configured with -DVEXL_BUILD_BENCH=ON. The limits are those the
# reader meets today with a margin (README.md); exits with status 1 when a
# figure misses one.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../lib.sh"
build=$(realpath "${1:?usage: bench/board/run.sh BUILD}")

export BOARDSPEC=$build/bin/vexl-boardspec
export STARTUP_FLOOR=$build/bench/boardspec_startup_floor
export PARSE_FLOOR=$build/bench/boardspec_parse_floor
export SMALL_BOARD=$here/../../examples/boards/qel_dualmem/board_spec.xml
for program in "$BOARDSPEC" "$STARTUP_FLOOR" "$PARSE_FLOOR"; do
  [ -x "$program" ] || { echo "bench/board: $program is missing (build with -DVEXL_BUILD_BENCH=ON)" >&2; exit 1; }
done
command -v xmllint >/dev/null || { echo "bench/board: xmllint is missing (scripts/setup.sh installs it)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/board-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export BIG_BOARD=$work/board_spec.xml
export INTERFACES_BOARD=$work/interfaces_board_spec.xml
bash "$here/make-board.sh" "$BIG_BOARD"
bash "$here/make-board.sh" "$INTERFACES_BOARD" "" interfaces
answer=$("$BOARDSPEC" "$BIG_BOARD" numglobalmems)
[ "$answer" = 2700 ] || { echo "bench/board: the generated board gives '$answer' memories, not 2700" >&2; exit 1; }
answer=$("$BOARDSPEC" "$INTERFACES_BOARD" numglobalmems)
[ "$answer" = 1 ] || { echo "bench/board: the interfaces board gives '$answer' memories, not 1" >&2; exit 1; }

# One validation takes about a tenth of a second: five of them in a run keep
# GNU time's hundredths from dominating the ratio.
ours_big() { for _ in 1 2 3 4 5; do "$BOARDSPEC" "$BIG_BOARD" numglobalmems >/dev/null || return 1; done; }
xmllint_big() { for _ in 1 2 3 4 5; do xmllint --noout "$BIG_BOARD" || return 1; done; }
parse_floor_big() { for _ in 1 2 3 4 5; do "$PARSE_FLOOR" "$BIG_BOARD" || return 1; done; }
ours_interfaces() { for _ in 1 2 3 4 5; do "$BOARDSPEC" "$INTERFACES_BOARD" numglobalmems >/dev/null || return 1; done; }
xmllint_interfaces() { for _ in 1 2 3 4 5; do xmllint --noout "$INTERFACES_BOARD" || return 1; done; }
parse_floor_interfaces() { for _ in 1 2 3 4 5; do "$PARSE_FLOOR" "$INTERFACES_BOARD" || return 1; done; }
ours_small() { for ((i = 0; i < 300; i++)); do "$BOARDSPEC" "$SMALL_BOARD" name >/dev/null || return 1; done; }
# The floor writes nothing, but its output is redirected as ours is.
floor_small() { for ((i = 0; i < 300; i++)); do "$STARTUP_FLOOR" >/dev/null || return 1; done; }
export -f ours_big xmllint_big parse_floor_big ours_interfaces xmllint_interfaces parse_floor_interfaces ours_small floor_small

echo "board: $(stat -c %s "$BIG_BOARD") bytes, 2700 global memories of 8 interfaces, 2700 channels, 2700 kernel interfaces"
# Limits: time ratio, our peak MiB, ratio of the peaks.
bench_compare "vexl-boardspec numglobalmems vs xmllint --noout, 5 MiB board (x5)" 11 ours_big xmllint_big 1.2 48 0.7
echo "board: $(stat -c %s "$INTERFACES_BOARD") bytes, 12000 memory banks and 12000 kernel interfaces"
bench_compare "vexl-boardspec numglobalmems vs xmllint --noout, 5 MiB board of interfaces (x5)" 11 ours_interfaces xmllint_interfaces 1.2 46 0.7
bench_compare "start-up: vexl-boardspec name on a small board vs a program that exits (x300)" 11 ours_small floor_small 1.35
# What the reader adds is the difference between the first and the third line.
bench_compare "floor: tinyxml2 parse and one read of each name and value vs xmllint --noout (x5)" 11 parse_floor_big xmllint_big 1.0
bench_compare "floor on the board of interfaces (x5)" 11 parse_floor_interfaces xmllint_interfaces 1.0
exit $bench_failed
