#!/usr/bin/env bash
# tests/package/install_tree_test.sh <build dir> <C compiler> [compiler flags...]:
# installs the build with `cmake --install --prefix` into a scratch folder and
# checks the development files there: a C host built with the flags of the
# installed vexl.pc, which finds its prefix from its own folder, runs on a
# package, and a project built with the CMake functions of the installed
# package Vexl reruns exactly what changed (consumer_build.sh), with Ninja and
# with Makefiles, and wrong calls of those functions are refused.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=$1 cc=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
version=
# shellcheck source=tests/package/checks.sh
source "$repo/tests/package/checks.sh"

prefix=$work/some/prefix
cmake --install "$build" --prefix "$prefix" > "$work/install.log"
pc=$(find "$prefix" -name vexl.pc)
cd "$work"
tool=$prefix/linux64/bin/vexl-library
"$tool" hdl-comp-pkg "$repo/examples/hdl_component/hdl_lib.xml" -o hdl_lib.vexo
flags=$(PKG_CONFIG_LIBDIR=$(dirname "$pc") pkg-config --cflags --libs vexl)
# shellcheck disable=SC2086 # the flags are words
"$cc" "$@" -Wall -Wextra -Werror -o consumer "$repo/tests/package/consumer/consumer.c" $flags
expect "a host built with the installed vexl.pc's flags" "$consumer_expected" \
  env LD_LIBRARY_PATH="$(dirname "$(dirname "$pc")")" ./consumer "$repo/examples/hdl_component/hdl_lib.xml" hdl_lib.vexo

# Wrong calls stop the configuration with a message naming the function, in a
# project without languages that names the package's folder.
wrong_calls=(
  "vexl_add_component_package(p)|vexl_add_component_package: SPEC is required"
  "vexl_add_component_package(p SPEC a.xml OUTPT p.vexo)|vexl_add_component_package: unknown arguments: OUTPT;p.vexo"
  "add_custom_target(other)
vexl_add_library(l NAME l VENDOR v VERSION 1 PACKAGES other)|vexl_add_library: other is not a target of vexl_add_component_package"
  "vexl_add_library(l NAME l VENDOR v PACKAGES a.vexo)|vexl_add_library: VERSION is required"
)
for case in "${wrong_calls[@]}"; do
  mkdir -p "$work/wrong"
  printf 'cmake_minimum_required(VERSION 3.20)\nproject(wrong LANGUAGES NONE)\nfind_package(Vexl 18 REQUIRED)\n%s\n' \
    "${case%%|*}" > "$work/wrong/CMakeLists.txt"
  if cmake -S "$work/wrong" -B "$work/wrong-build" -DVexl_DIR="$(dirname "$(find "$prefix" -name VexlConfig.cmake)")" \
       > "$work/wrong.log" 2>&1; then
    fail "the call ${case%%|*} was accepted"
  elif ! tr -s ' \n' '  ' < "$work/wrong.log" | grep -q -F "${case#*|}"; then
    fail "the call ${case%%|*} failed without '${case#*|}':"$'\n'"$(cat "$work/wrong.log")"
  else
    pass "the call ${case%%|*} is refused"
  fi
  rm -rf "$work/wrong" "$work/wrong-build"
done

bash "$repo/tests/package/consumer_build.sh" "$prefix" "$tool" "$repo/examples" \
  Ninja "Unix Makefiles" || fail "a build with the installed CMake functions"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all install tree checks passed"
