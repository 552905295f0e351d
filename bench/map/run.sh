#!/usr/bin/env bash
# bench/map/run.sh BUILD [RUNS]: how long rsvg-convert takes to render the
# memory map of one interleaved memory of 1,000 interfaces at its own size
# (the hatched blocks were the slow part), the median of RUNS (default 7).
# Beside it, the floor: rsvg-convert writing a blank picture of the same
# size. Exits with status 1 when the median is 2 s or more.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../lib.sh"
build=$(realpath "${1:?usage: bench/map/run.sh BUILD [RUNS]}")
runs=${2:-7}
boardspec=$build/bin/vexl-boardspec
[ -x "$boardspec" ] || { echo "bench/map: $boardspec is missing" >&2; exit 1; }
command -v rsvg-convert >/dev/null || { echo "bench/map: rsvg-convert is missing (scripts/setup.sh installs it)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/map-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export MAP=$work/map.svg BLANK=$work/blank.svg PNG=$work/map.png
{
  printf '<board version="17.1" name="bench">\n'
  printf '<compile name="top" project="p" revision="r" wirx_file="w.wirx" generic_kernel="0">'
  printf '<generate cmd="g"/><synthesize cmd="s"/><auto_migrate platform_type="none"/></compile>\n'
  printf '<device device_model="dm.xml"><used_resources><alms num="1"/><ffs num="2"/><dsps num="3"/>'
  printf '<rams num="4"/></used_resources></device>\n'
  printf '<global_mem name="banks" max_bandwidth="100" interleaved_bytes="1024">\n'
  for ((n = 0; n < 1000; n++)); do
    printf '<interface name="m" port="bank%d" type="slave" width="512" address="0x%x" size="0x1000"/>\n' $n $((n * 0x1000))
  done
  printf '</global_mem>\n<host><kernel_config start="0" size="0x1000"/></host>\n'
  printf '<interfaces><interface name="k" port="cra" type="slave" width="64"/>'
  printf '<kernel_clk_reset clk="c" reset="r"/></interfaces>\n</board>\n'
} >"$work/board_spec.xml"
"$boardspec" "$work/board_spec.xml" memorymap >"$MAP" || { echo "bench/map: memorymap failed" >&2; exit 1; }
# The blank picture: the map's own first lines (its size) and its background.
{ sed -n 2p "$MAP"; echo '<rect width="100%" height="100%" fill="#ffffff"/></svg>'; } >"$BLANK"

render_map() { rsvg-convert "$MAP" -o "$PNG"; }
render_blank() { rsvg-convert "$BLANK" -o "$PNG"; }
export -f render_map render_blank
map_times=() blank_times=()
for ((i = 0; i < runs; i++)); do
  read -r t _ < <(bench_time render_map) || exit 1
  map_times+=("$t")
  read -r t _ < <(bench_time render_blank) || exit 1
  blank_times+=("$t")
done
map_median=$(printf '%s\n' "${map_times[@]}" | bench_median)
blank_median=$(printf '%s\n' "${blank_times[@]}" | bench_median)
size=$(sed -n 2p "$MAP" | grep -o 'width="[0-9]*" height="[0-9]*"')
verdict=PASS
awk -v t="$map_median" 'BEGIN { exit !(t < 2) }' || verdict=FAIL
printf 'memory map of 1 memory with 1,000 interleaved interfaces (%s): rsvg-convert %ss, blank picture of that size %ss (limit 2s) %s\n' \
  "$size" "$map_median" "$blank_median" "$verdict"
[ "$verdict" = PASS ]
