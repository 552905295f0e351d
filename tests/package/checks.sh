# shellcheck shell=bash disable=SC2154 # work, failures, repo and version come from the sourcing script
# tests/package/checks.sh: the checks check_packages.sh and install_packages.sh
# share. The sourcing script sets work (its scratch folder), failures (the
# count of failed checks), repo (the source tree) and version (the packages').
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
# expect <description> <expected output> <command...>: the command must end
# with status 0 and print exactly the expected text on standard output.
expect() {
  local what=$1 expected=$2 actual
  shift 2
  if ! actual=$("$@" 2>"$work/stderr"); then
    fail "$what: status $? ($(cat "$work/stderr"))"
  elif [ "$actual" != "$expected" ]; then
    fail "$what: printed"$'\n'"$actual"$'\n'"instead of"$'\n'"$expected"
  else
    pass "$what"
  fi
}

# Where the loader finds none of the board runtime's libraries, it names the first.
no_runtime="fpga-program: cannot load the board's OpenCL runtime: libnorvane_r12soc32_mmd.so.1: cannot open shared object file: No such file or directory"

# expect_runtime_missing <description> <fpga-program command...>: with images
# it can load, in the current folder, and no board runtime anywhere the loader
# looks, fpga-program must print the target line, the one line of no_runtime
# on standard error and end with status 1. The images are named relative to
# the current folder so that a command run in a root sees them at the same place.
expect_runtime_missing() {
  local what=$1 status=0 out
  shift
  head -c 64 /dev/zero > runtime-check.bin
  printf '\177ELF' > runtime-check.vexx
  out=$(env -u LD_LIBRARY_PATH "$@" /dev/qel0 runtime-check.bin runtime-check.vexx 2>"$work/stderr") || status=$?
  if [ "$status" -ne 1 ] || [ "$out" != "Program to /dev/qel0" ] || [ "$(cat "$work/stderr")" != "$no_runtime" ]; then
    fail "$what: status $status, printed '$out' and '$(cat "$work/stderr")'"
  else
    pass "$what"
  fi
}

listing='Library version: 1.0
Library name:    hdl_lib
Library vendor:  example
Components:
popcount32, HDL
byteswap32, HDL'

# demo_flow <label> <examples folder> <programs folder> <perl> [command prefix...]:
# the README's demo flow, in the current folder, with the programs of the
# folder named, each run behind the prefix (which may change the root, not
# the folder). The folders and perl are named as the programs see them.
demo_flow() {
  local label=${1:+$1 } examples=$2 bin=$3 perl=$4
  shift 4
  expect "${label}hdl-comp-pkg" "" "$@" "$bin/vexl-library" hdl-comp-pkg "$examples/hdl_component/hdl_lib.xml" -o hdl_lib.vexo
  expect "${label}create" "" "$@" "$bin/vexl-library" create -name hdl_lib -vendor example -version 1.0 hdl_lib.vexo
  # The tests' hook that fails or kills a write is not in the packages.
  expect "${label}create ignores VEXL_TEST_FAIL_CALL" "" env VEXL_TEST_FAIL_CALL=1:SIGKILL \
    "$@" "$bin/vexl-library" create -name hdl_lib -vendor example -version 1.0 hdl_lib.vexo
  expect "${label}list" "$listing" "$@" "$bin/vexl-library" list hdl_lib.vexlib
  mkdir -p models
  expect "${label}extract_c_models" "models/hdl_lib.vexlib_.qel.comp.popcount32_hdl_lib.cl" \
    "$@" "$bin/vexl-library" extract_c_models hdl_lib.vexlib models
  local board=$examples/boards/qel_dualmem/board_spec.xml
  expect "${label}boardspec compileflownames" "flat, top" "$@" "$bin/vexl-boardspec" "$board" compileflownames
  expect_runtime_missing "${label}fpga-program without a board runtime" "$@" "$bin/fpga-program"
  expect "${label}fpga-program --version" "fpga-program ${version%-*}" "$@" "$bin/fpga-program" --version
  expect "${label}vexl help" "$(perl "$repo/share/lib/perl/qel/vexl.pl" help)" "$@" "$bin/vexl" --perl "$perl" help
  signing_flow "$label" "$bin" "$@"
}

# signing_flow <label> <programs folder> [command prefix...]: the demo's
# library signed with a certificate made here and checked against it, which
# the programs do through their signing module. The key and the certificate
# are made by this side's openssl, in the current folder.
signing_flow() {
  local label=$1 bin=$2
  shift 2
  openssl req -x509 -newkey rsa:2048 -nodes -keyout signer.key -out signer.pem -subj "/CN=Package Check" \
    -days 2 > /dev/null 2>&1 || { fail "${label}a certificate made with openssl"; return; }
  expect "${label}sign" "" "$@" "$bin/vexl-library" sign -key signer.key -cert signer.pem -o signed.vexlib hdl_lib.vexlib
  expect "${label}verify -trust of the signed library" '{
  "file": "signed.vexlib",
  "kind": "library",
  "problems": []
}' "$@" "$bin/vexl-library" verify -trust signer.pem -json signed.vexlib
}

# front_end_flow: the arguments of demo_flow; the front end's commands that
# run the other programs, where they run without an emulator.
front_end_flow() {
  local label=${1:+$1 } examples=$2 bin=$3 perl=$4
  shift 4
  expect "${label}vexl library list" "$listing" "$@" "$bin/vexl" --perl "$perl" library list hdl_lib.vexlib
  expect "${label}vexl boardspec name" "qel_dualmem" \
    "$@" "$bin/vexl" --perl "$perl" boardspec "$examples/boards/qel_dualmem/board_spec.xml" name
}

# What tests/package/consumer/consumer.c prints for the examples'
# specification and the package the demo flow makes of it.
consumer_expected="component popcount32: 2 source files, 1 C model files
component byteswap32: 2 source files, 1 C model files
sections:
.dir_container
.source.rtl/byteswap32.v
.source.rtl/popcount32.v
.source.rtl/stream_stage.v
.c_model.c_model/hdl_lib.cl
.xml_spec.hdl_lib.xml
.comp_header
header:
popcount32 HDL
byteswap32 HDL
<END_OF_TABLE>
architecture: linux64"
