#!/usr/bin/env bash
# tests/package/check_packages.sh <folder with the .deb files> [amd64|armhf]...
# Checks the packages themselves, not the build tree, for the architectures
# named, or else for those whose packages are in the folder. For amd64: unpacks
# the packages into a throw-away root, runs the demo flow with the unpacked
# programs (the front end through --perl), checks that fpga-program without a
# board runtime fails clearly and, when the packaging build's emulation is
# there, programs it; renders every manual page, loads the completion file,
# builds a program against the unpacked C interfaces (with pkg-config and with
# CMake) and runs it on a package. For armhf: the same files as amd64 (when
# both are checked), built for ARM, and run under qemu-arm when it is there.
# Neither package may hold the emulated board runtime. Then install_packages.sh
# installs the packages with apt into a fresh Debian 12 root and checks them as
# installed, and purged.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
debs=$(cd "$1" && pwd)
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
# shellcheck source=tests/package/checks.sh
source "$repo/tests/package/checks.sh"

# No package may carry the emulated board runtime, under any of its names.
expect_no_emulation() { # expect_no_emulation <deb>
  local found
  found=$(dpkg-deb -c "$1" | awk '{ print $6 }' | grep -E 'libveltrix|libnorvane|libqel_emu|emulated-board' || true)
  if [ -n "$found" ]; then
    fail "$(basename "$1") holds the emulated runtime: $found"
  else
    pass "$(basename "$1") holds no emulated runtime"
  fi
}

version=$(sed -n 's/^project(vexl_tools VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")-1
arches=("$@")
for arch in "${arches[@]}"; do
  case $arch in
    amd64 | armhf) ;;
    *) echo "check_packages.sh: unknown architecture '$arch' (amd64 or armhf)" >&2; exit 2 ;;
  esac
done
if [ "${#arches[@]}" -eq 0 ]; then
  for arch in amd64 armhf; do
    [ -f "$debs/vexl-tools_${version}_$arch.deb" ] && arches+=("$arch")
  done
fi
[ "${#arches[@]}" -gt 0 ] || { echo "FAIL: no vexl-tools package of version $version in $debs"; exit 1; }
checks() { [[ " ${arches[*]} " == *" $1 "* ]]; }
echo "checking: ${arches[*]}"
board=$repo/examples/boards/qel_dualmem/board_spec.xml
for arch in "${arches[@]}"; do
  for name in vexl-tools vexl-tools-dev; do
    deb=$debs/${name}_${version}_$arch.deb
    [ -f "$deb" ] && expect_no_emulation "$deb"
  done
done
unpack() { # unpack <arch> <root>
  local name
  for name in vexl-tools vexl-tools-dev; do
    local deb=$debs/${name}_${version}_$1.deb
    [ -f "$deb" ] || { fail "missing package $(basename "$deb")"; return 1; }
    dpkg-deb -x "$deb" "$2"
  done
}

# The bodies of the two architecture blocks are not indented, so that the
# expected texts that span lines read as the programs print them.
if checks amd64; then
root=$work/root
unpack amd64 "$root"
for field in Package Architecture Depends; do
  printf '%s: %s\n' "$field" "$(dpkg-deb -f "$debs/vexl-tools_${version}_amd64.deb" "$field")"
done
expect "amd64 package architecture" amd64 dpkg-deb -f "$debs/vexl-tools_${version}_amd64.deb" Architecture
depends=$(dpkg-deb -f "$debs/vexl-tools_${version}_amd64.deb" Depends)
# libssl3 holds libcrypto, which only the signing module needs.
for dependency in perl libc6 libelf1 libtinyxml2-9 libstdc++6 libssl3; do
  [[ ", $depends" == *", $dependency"* ]] && pass "depends on $dependency" || fail "no dependency on $dependency: $depends"
done

# The demo flow, from a folder outside the tree, through the links in usr/bin.
bin=$root/usr/bin
mkdir "$work/demo"
cd "$work/demo"
demo_flow "" "$repo/examples" "$bin" "$(command -v perl)"
front_end_flow "" "$repo/examples" "$bin" "$(command -v perl)"
head -c 4096 /dev/zero > fpga.bin
cp hdl_lib.vexlib kernel.vexx
# The packaging build's emulation, which is not packaged, stands in for the board.
emulation=$repo/build-deb/lib/emulated-board
if [ -f "$emulation/libveltrixcl.so.1" ]; then
  expect "fpga-program on the emulated board" "Program to /dev/qel0
Programming device: Emulated board (/dev/qel0)
Program succeed. " env LD_LIBRARY_PATH="$emulation" QEL_EMU_LOG="$work/demo/programming.log" \
    "$bin/fpga-program" /dev/qel0 fpga.bin kernel.vexx
  expect "programming log" "programmed Emulated board (/dev/qel0) $(stat -c %s kernel.vexx) bytes" cat programming.log
else
  echo "skipped: fpga-program on the emulated board (no $emulation)"
fi

# Every manual page renders without a message.
pages=("$root"/usr/share/man/man[157]/*.gz)
[ "${#pages[@]}" -eq 8 ] && pass "8 manual pages" || fail "${#pages[@]} manual pages instead of 8"
expect "the CMake functions' page is in the -dev package" "./usr/share/man/man7/vexl-cmake.7.gz" \
  bash -c "dpkg-deb -c '$debs/vexl-tools-dev_${version}_amd64.deb' | awk '{ print \$6 }' | grep 'man7/.'"
for page in "${pages[@]}"; do
  name=$(basename "$page" .gz)
  if text=$(MANWIDTH=80 man -l "$page" 2>"$work/stderr") && [ ! -s "$work/stderr" ] &&
     [[ $text == *NAME* && $text == *"SEE ALSO"* ]]; then
    pass "man -l $name"
  else
    fail "man -l $name: $(cat "$work/stderr")"
  fi
done

# The completion file registers all four programs and completes from the package.
completions=$root/usr/share/bash-completion/completions
for tool in vexl vexl-library vexl-boardspec fpga-program; do
  [ -e "$completions/$tool" ] || fail "no completion file for $tool"
done
expect "completion of vexl-library <TAB>" "hdl-comp-pkg -c create list extract_c_models extract_clang_ir verify sign help -v" \
  bash -c 'source "$1"; for tool in vexl vexl-library vexl-boardspec fpga-program; do complete -p "$tool" >/dev/null || exit 1; done
           COMP_WORDS=(vexl-library ""); COMP_CWORD=1; _vexl_library; echo "${COMPREPLY[*]}"' _ "$completions/vexl-boardspec"

# Another program built against the unpacked development files.
libdir=$root/usr/lib/$(gcc -print-multiarch)
# vexl.pc finds its prefix from its own folder: no sysroot is named.
flags=$(PKG_CONFIG_LIBDIR=$libdir/pkgconfig pkg-config --cflags --libs vexl)
# shellcheck disable=SC2086 # the flags are words
gcc -Wall -Wextra -o "$work/consumer-pc" "$repo/tests/package/consumer/consumer.c" $flags
expect "consumer built with pkg-config" "$consumer_expected" env LD_LIBRARY_PATH="$libdir" \
  "$work/consumer-pc" "$repo/examples/hdl_component/hdl_lib.xml" hdl_lib.vexo
cmake -S "$repo/tests/package/consumer" -B "$work/consumer-build" -DCMAKE_PREFIX_PATH="$root/usr" >/dev/null
cmake --build "$work/consumer-build" >/dev/null
expect "consumer built with find_package" "$consumer_expected" env LD_LIBRARY_PATH="$libdir" \
  "$work/consumer-build/vexl_consumer" "$repo/examples/hdl_component/hdl_lib.xml" hdl_lib.vexo
expect "libvexl does not read VEXL_TEST_FAIL_CALL" "0" bash -c "grep -c VEXL_TEST_FAIL_CALL '$libdir/libvexl.so.1' || true"
# The CMake functions of the unpacked -dev package, with the unpacked vexl-library.
bash "$repo/tests/package/consumer_build.sh" "$root/usr" "$bin/vexl-library" "$repo/examples" Ninja "Unix Makefiles" ||
  fail "a build with the CMake functions of the unpacked packages"
expect "libvexl's SONAME" "libvexl.so.1" bash -c "readelf -d '$libdir/libvexl.so.1' | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p'"
fi

if checks armhf; then
# The armhf packages: the same files for the board's processor, ARM binaries.
arm_deb=$debs/vexl-tools_${version}_armhf.deb
expect "armhf package architecture" armhf dpkg-deb -f "$arm_deb" Architecture
expect "armhf -dev package architecture" armhf dpkg-deb -f "$debs/vexl-tools-dev_${version}_armhf.deb" Architecture
file_list() { # file_list <arch>: the paths of both packages, with the architecture's names made alike
  local name
  for name in vexl-tools vexl-tools-dev; do
    dpkg-deb -c "$debs/${name}_${version}_$1.deb" | awk '{ print $6 }'
  done | sed -e 's|/linux64/|/<arch>/|; s|/arm32/|/<arch>/|; s|/x86_64-linux-gnu/|/<triplet>/|; s|/arm-linux-gnueabihf/|/<triplet>/|' | sort
}
if ! checks amd64; then
  echo "skipped: the armhf packages against the amd64 file list (amd64 not checked)"
elif diff <(file_list amd64) <(file_list armhf) > "$work/list.diff"; then
  pass "armhf packages hold the same files"
else
  fail "the file lists differ:"$'\n'"$(cat "$work/list.diff")"
fi
arm_root=$work/arm-root
unpack armhf "$arm_root"
for program in usr/lib/vexl/bin/vexl usr/lib/vexl/arm32/bin/vexl-library usr/lib/vexl/arm32/bin/vexl-boardspec \
               usr/lib/vexl/host/arm32/bin/fpga-program usr/lib/vexl/arm32/lib/vexl-signature.so \
               usr/lib/arm-linux-gnueabihf/libvexl.so.1.0.0; do
  expect "$program is a 32-bit ARM file" "ELF32 ARM" bash -c \
    "readelf -h '$arm_root/$program' | awk '/Class:/ { c = \$2 } /Machine:/ { m = \$2 } END { print c, m }'"
done
if command -v qemu-arm > /dev/null; then
  expect "armhf vexl-boardspec under qemu-arm" "flat, top" \
    qemu-arm "$arm_root/usr/bin/vexl-boardspec" "$board" compileflownames
  cd "$work"
  expect_runtime_missing "armhf fpga-program under qemu-arm without a board runtime" qemu-arm "$arm_root/usr/bin/fpga-program"
fi
fi

bash "$repo/tests/package/install_packages.sh" "$debs" "${arches[@]}" || fail "the packages as installed into Debian 12"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all package checks passed"
