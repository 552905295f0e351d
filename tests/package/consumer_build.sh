#!/usr/bin/env bash
# tests/package/consumer_build.sh <prefix> <vexl-library> <examples folder> <generator>...
# Builds tests/package/consumer/components, a project that makes a library of
# HDL components with the build rules of the CMake package Vexl installed
# under <prefix>, once with each generator named ("Ninja", "Unix Makefiles"),
# and checks that a build runs exactly the rules whose files changed: all
# three the first time, none the second, the edited package's and the
# library's after an HDL source is edited, the library's alone after a package
# given as a file is replaced. The library then holds the edited source.
# <vexl-library> makes that file (made.vexo) from the examples' specification.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
prefix=$1 tool=$2 examples=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# rules_run <build folder>: builds; prints the rules that ran, by their
# comments, one a line, sorted.
rules_run() {
  cmake --build "$1" > "$work/build.log" 2>&1 || { cat "$work/build.log" >&2; return 1; }
  sed -n 's/.*\(Packing the HDL components of [^ ]*\|Making the library [^ ]*\)$/\1/p' "$work/build.log" | sort
}

# expect_rules <description> <build folder> <rules, one a line>
expect_rules() {
  local ran
  ran=$(rules_run "$2") || { echo "FAIL: $1: the build failed"; failures=$((failures + 1)); return; }
  if [ "$ran" = "$3" ]; then
    echo "ok: $1"
  else
    echo "FAIL: $1: ran"$'\n'"${ran:-nothing}"$'\n'"instead of"$'\n'"${3:-nothing}"
    failures=$((failures + 1))
  fi
}

all_rules="Making the library arith
Packing the HDL components of adder/adder.xml
Packing the HDL components of shifter/shifter.xml"
for generator in "$@"; do
  project=$work/${generator// /-}
  build=$project-build
  cp -r "$here/consumer/components" "$project"
  (cd "$project" && "$tool" hdl-comp-pkg "$examples/hdl_component/hdl_lib.xml" -o made.vexo)
  cmake -S "$project" -B "$build" -G "$generator" -DCMAKE_PREFIX_PATH="$prefix" > "$work/configure.log" 2>&1 ||
    { cat "$work/configure.log"; echo "FAIL: $generator: configure"; failures=$((failures + 1)); continue; }
  expect_rules "$generator: the first build runs every rule" "$build" "$all_rules"
  expect_rules "$generator: a second build runs nothing" "$build" ""
  # A later time than the build's, also where the file system keeps whole seconds.
  sleep 1
  sed -i 's/32.d1;/32'"'"'d2;/' "$project/adder/rtl/add_one.v"
  expect_rules "$generator: an edited HDL source rebuilds its package and the library" "$build" \
    "Making the library arith
Packing the HDL components of adder/adder.xml"
  expect_rules "$generator: a build after the edit runs nothing" "$build" ""
  sleep 1
  touch "$project/made.vexo"
  expect_rules "$generator: a replaced package file rebuilds the library alone" "$build" "Making the library arith"
  # The library holds its packages whole, so the edited source is in it.
  components=$("$tool" list "$build/arith.vexlib" | sed -n '/^Components:$/,$p' | sort | tr '\n' ' ')
  if [ "$components" = "Components: add_one, HDL byteswap32, HDL popcount32, HDL shift_left, HDL " ] &&
     grep -q -a "a + 32'd2" "$build/arith.vexlib"; then
    echo "ok: $generator: the library holds the three packages, with the edit"
  else
    echo "FAIL: $generator: the library holds $components, $(grep -c -a "a + 32'd2" "$build/arith.vexlib") edited sources"
    failures=$((failures + 1))
  fi
done

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all consumer build checks passed"
