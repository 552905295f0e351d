#!/usr/bin/env bash
# bench/container/run.sh <build dir> [--dir FOLDER] [--runs N]: times the
# package container's big-file and many-file work in vexl-library against
# cp and binutils doing the same copying, and exits with status 1 when a limit
# of bench/container/README.md is missed. The generated files (about 3.5 GB)
# go to FOLDER, or to $TMPDIR or /tmp, and are deleted at the end.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../lib.sh"

build=$(realpath "${1:?usage: bench/container/run.sh <build dir> [--dir FOLDER] [--runs N]}")
shift
folder=${TMPDIR:-/tmp}
runs=5
while [ $# -gt 0 ]; do
  case $1 in
    --dir) folder=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) echo "bench/container/run.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

WORK=$(mktemp -d "$folder/container-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
export WORK
export LIBRARY_TOOL=$build/bin/vexl-library

# A component specification: function $1, module $2, the inputs named on
# standard input (one a line), output $3, and the files $4 (HDL) and $5 (C model).
write_spec() {
  local function=$1 module=$2 output=$3 source=$4 model=$5 input
  printf '<EFI_SPEC>\n<FUNCTION name="%s" module="%s">\n<ATTRIBUTES>\n' "$function" "$module"
  printf '  <IS_STALL_FREE value="no"/>\n  <IS_FIXED_LATENCY value="yes"/>\n  <EXPECTED_LATENCY value="2"/>\n'
  printf '  <HAS_SIDE_EFFECTS value="no"/>\n  <ALLOW_MERGING value="yes"/>\n</ATTRIBUTES>\n<INTERFACE>\n'
  local signal
  for signal in clock resetn ivalid iready ovalid oready; do
    printf '  <ONDREL port="%s" type="%s"/>\n' "$signal" "$signal"
  done
  while read -r input; do printf '  <INPUT port="%s" width="32"/>\n' "$input"; done
  printf '  <OUTPUT port="%s" width="32"/>\n</INTERFACE>\n' "$output"
  printf '<REQUIREMENTS><FILE name="%s"/></REQUIREMENTS>\n' "$source"
  printf '<C_MODEL><FILE name="%s"/></C_MODEL>\n</FUNCTION>\n</EFI_SPEC>\n' "$model"
}

# A package whose component f$1 has a source file of $2 bytes (random bytes
# after the line that names its ports).
make_big_package() {
  local i=$1 size=$2 dir=$WORK/big$1
  mkdir -p "$dir"
  echo a | write_spec "f$i" "m$i" r big.v model.cl >"$dir/spec.xml"
  printf 'int f%s(int a);\n' "$i" >"$dir/model.cl"
  { printf 'module m%s(a, r);\n' "$i"; head -c "$size" /dev/urandom; } >"$dir/big.v"
  "$LIBRARY_TOOL" hdl-comp-pkg "$dir/spec.xml" -o "$WORK/big$i.vexo" >/dev/null
  rm -rf "$dir"
}

echo "preparing the files in $WORK"
for i in 0 1 2 3; do make_big_package "$i" $((256 << 20)); done
make_big_package 1g $((1 << 30))
# objcopy adds to an existing ELF file: a package of one small component.
mkdir -p "$WORK/base"
echo a | write_spec base mbase r base.v model.cl >"$WORK/base/spec.xml"
printf 'module mbase(a, r);\n' >"$WORK/base/base.v"
printf 'int base(int a);\n' >"$WORK/base/model.cl"
"$LIBRARY_TOOL" hdl-comp-pkg "$WORK/base/spec.xml" -o "$WORK/base.vexo" >/dev/null

# 200 names (module, 198 inputs, output) that the 200 MiB text only has at its end.
mkdir -p "$WORK/search"
{ echo MODULE_TOP; for ((k = 0; k < 198; k++)); do echo "IN_PORT_$k"; done; echo OUT_PORT; } >"$WORK/search/names"
sed -n '2,199p' "$WORK/search/names" | write_spec f MODULE_TOP OUT_PORT big.v model.cl >"$WORK/search/spec.xml"
printf 'int f(int a);\n' >"$WORK/search/model.cl"
{ head -c $((200 << 20)) < <(yes 'wire [31:0] x, y; assign x = y;'); cat "$WORK/search/names"; } >"$WORK/search/big.v"

# Small packages with distinct functions: copies of one whose header names f00000.
mkdir -p "$WORK/small" "$WORK/one"
echo a | write_spec f00000 m r one.v model.cl >"$WORK/one/spec.xml"
printf 'module m(a, r);\n' >"$WORK/one/one.v"
printf 'int f00000(int a);\n' >"$WORK/one/model.cl"
"$LIBRARY_TOOL" hdl-comp-pkg "$WORK/one/spec.xml" -o "$WORK/one.vexo" >/dev/null
perl -e 'local $/; open my $in, "<:raw", $ARGV[0] or die; my $t = <$in>;
  for my $i (0 .. 4095) { (my $c = $t) =~ s/f00000 HDL/sprintf("f%05d HDL", $i)/e;
    open my $out, ">:raw", sprintf("%s/p%05d.vexo", $ARGV[1], $i) or die; print $out $c; }' \
  "$WORK/one.vexo" "$WORK/small"

create_big() { "$LIBRARY_TOOL" create -o "$WORK/ours.vexlib" "$WORK"/big?.vexo && rm "$WORK/ours.vexlib"; }
objcopy_big() {
  objcopy --add-section .qel.comp.f0="$WORK/big0.vexo" --add-section .qel.comp.f1="$WORK/big1.vexo" \
    --add-section .qel.comp.f2="$WORK/big2.vexo" --add-section .qel.comp.f3="$WORK/big3.vexo" \
    "$WORK/base.vexo" "$WORK/peer.vexlib" && sync && rm "$WORK/peer.vexlib"
}
package_search() { "$LIBRARY_TOOL" hdl-comp-pkg "$WORK/search/spec.xml" -o "$WORK/ours.vexo" && rm "$WORK/ours.vexo"; }
grep_objcopy() {
  grep -F -f "$WORK/search/names" "$WORK/search/big.v" >/dev/null &&
    objcopy --add-section .source.big.v="$WORK/search/big.v" "$WORK/base.vexo" "$WORK/peer.vexo" && sync &&
    rm "$WORK/peer.vexo"
}
for count in 2048 4096; do
  for ((i = 0; i < count; i++)); do printf '%s/small/p%05d.vexo\n' "$WORK" "$i"; done >"$WORK/inputs$count"
done
create_many() {
  local inputs
  mapfile -t inputs <"$WORK/inputs$1"
  "$LIBRARY_TOOL" create -o "$WORK/many.vexlib" "${inputs[@]}" >/dev/null && rm "$WORK/many.vexlib"
}
create_4096() { create_many 4096; }
create_2048() { create_many 2048; }
# Libraries for list -json: the four 256 MiB packages, and the one small package.
"$LIBRARY_TOOL" create -o "$WORK/big.vexlib" "$WORK"/big?.vexo >/dev/null
"$LIBRARY_TOOL" create -o "$WORK/one.vexlib" "$WORK/one.vexo" >/dev/null
# A listing takes milliseconds: each run lists 20 times, for times GNU time can tell apart.
list_json() { local i; for ((i = 0; i < 20; i++)); do "$LIBRARY_TOOL" list -json "$1" >/dev/null || return 1; done; }
list_big() { list_json "$WORK/big.vexlib"; }
list_one() { list_json "$WORK/one.vexlib"; }
# The copy of one 1 GiB package into a library against cp of it, each pinned
# to the same processor and flushed to the disk (create flushes its output
# itself, cp is followed by sync).
export CPU=$(($(nproc) - 1))
create_1g() { taskset -c "$CPU" "$LIBRARY_TOOL" create -o "$WORK/ours.vexlib" "$WORK/big1g.vexo" && rm "$WORK/ours.vexlib"; }
cp_1g() { taskset -c "$CPU" cp "$WORK/big1g.vexo" "$WORK/copy.vexo" && sync && rm "$WORK/copy.vexo"; }

# dirty_peak FUNCTION: runs it once after a flush; prints the most memory, in
# MiB, that the system held dirty or under write-back while it ran.
dirty_kib() { awk '/^(Dirty|Writeback):/ { kib += $2 } END { print kib }' /proc/meminfo; }
dirty_peak() {
  sync
  local peak_file sampler
  peak_file=$(mktemp)
  (peak=0; while :; do kib=$(dirty_kib); ((kib > peak)) && peak=$kib && echo "$peak" >"$peak_file"; sleep 0.02; done) &
  sampler=$!
  bash -c "$1" >/dev/null
  kill "$sampler"
  wait "$sampler" 2>/dev/null || true
  echo $(($(cat "$peak_file") / 1024))
  rm -f "$peak_file"
}

export -f create_1g cp_1g create_big objcopy_big package_search grep_objcopy create_many create_4096 create_2048 list_json list_big \
  list_one

bench_compare "create over 1 GiB of packages vs objcopy --add-section + sync" "$runs" create_big objcopy_big 0.7 64
bench_compare "hdl-comp-pkg of a 200 MiB file, 200 names vs grep -F -f + objcopy + sync" "$runs" \
  package_search grep_objcopy 0.9 32
bench_compare "create of 4096 vs 2048 small packages" "$runs" create_4096 create_2048 2.4 "" 1.35
bench_compare "list -json of a library of 1 GiB of packages vs of one small package" "$runs" list_big list_one 2 64 1.2
bench_compare "create of a library from one 1 GiB package vs cp + sync, pinned" 9 create_1g cp_1g 1.45 64
ours_dirty=$(dirty_peak create_1g)
peer_dirty=$(dirty_peak cp_1g)
verdict=PASS
((ours_dirty <= 256)) || { verdict=FAIL; bench_failed=1; }
echo "dirty or under write-back at most, create of 1 GiB: ours ${ours_dirty}MiB, cp + sync ${peer_dirty}MiB (limit 256MiB) $verdict"
exit $bench_failed
