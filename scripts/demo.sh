#!/usr/bin/env bash
# Installs what is missing, builds the tools and runs them on the examples:
# packages the example HDL component, makes a library of it, lists it,
# extracts its C models, queries the example boards, rehearses programming on
# the emulated board, and runs the tools once more through an installed SDK
# tree and `vexl`. Everything it writes goes to build/demo.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
bash scripts/setup.sh demo
# The tests need more packages than the demo installs; scripts/test.sh turns them back on.
bash scripts/build.sh build -DVEXL_BUILD_TESTS=OFF

bin=$repo/build/bin
demo=$repo/build/demo
rm -rf "$demo"
mkdir -p "$demo"
cd "$demo"

step() { printf '\n$ %s\n' "$*"; "$@"; }
# vexl-boardspec prints its answer without a newline, for scripts to capture.
ask_board() { printf '\n$ vexl-boardspec %s %s\n' "$1" "$2"; "$bin/vexl-boardspec" "$1" "$2"; echo; }

step "$bin/vexl-library" hdl-comp-pkg "$repo/examples/hdl_component/hdl_lib.xml" -o hdl_lib.vexo
step "$bin/vexl-library" create -name hdl_lib -vendor example -version 1.0 hdl_lib.vexo
step "$bin/vexl-library" list hdl_lib.vexlib
mkdir -p models
step "$bin/vexl-library" extract_c_models hdl_lib.vexlib models
step ls models

board=$repo/examples/boards/qel_dualmem/board_spec.xml
for command in name version devicemodel compileflownames project globalmemnames defaultname channelnames project:flat; do
  ask_board "$board" "$command"
done
ask_board "$repo/examples/boards/qel_legacy/board_spec.xml" generate_cmd

# fpga-program loads the board's OpenCL runtime by name; the build tree's
# emulation of it stands in for the board. The images are placeholders that
# the emulation accepts.
head -c 4096 /dev/zero > fpga.bin
cp hdl_lib.vexlib kernel.vexx
step env LD_LIBRARY_PATH="$repo/build/lib/emulated-board" QEL_EMU_LOG="$demo/programming.log" \
  "$bin/fpga-program" /dev/qel0 fpga.bin kernel.vexx
step cat programming.log

cmake --install "$repo/build" --prefix "$demo/sdk" >/dev/null
perl=$(command -v perl)
step "$demo/sdk/bin/vexl" --perl "$perl" help
step "$demo/sdk/bin/vexl" --perl "$perl" library list hdl_lib.vexlib
printf '\n$ %s\n' "vexl --perl $perl boardspec $board name"
"$demo/sdk/bin/vexl" --perl "$perl" boardspec "$board" name
echo
