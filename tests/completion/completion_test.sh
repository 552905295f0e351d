#!/usr/bin/env bash
# completion_test.sh <completion file> <vexl-boardspec> <board_spec.xml> [emulator]
# Fills COMP_WORDS and COMP_CWORD as bash does for a command line, calls the
# completion function of the program and compares COMPREPLY with the
# expected words, in a folder of files of each kind the tools take.
set -uo pipefail
completion=$(realpath "$1") boardspec=$(realpath "$2") board=$(realpath "$3") emulator=${4:-}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/files/sub" "$work/bin"
cd "$work/files"
touch spec.xml pkg.vexo lib.vexlib notes.txt image.bin IMAGE.BIN kernel.vexx sub/inner.xml
cp "$board" board_spec.xml
printf '<board version="17.1" name="broken">\n' > broken.xml
# The completion asks vexl-boardspec for the flow names, as found on PATH.
if [ -n "$emulator" ]; then
  printf '#!/bin/sh\nexec %q %q "$@"\n' "$emulator" "$boardspec" > "$work/bin/vexl-boardspec"
  chmod +x "$work/bin/vexl-boardspec"
else
  ln -s "$boardspec" "$work/bin/vexl-boardspec"
fi
PATH=$work/bin:$PATH

# shellcheck source=/dev/null
source "$completion"

failures=0
# check <expected words> <function> <words of the line...>: the last word is
# the one being completed.
check() {
  local expected=$1 function=$2
  shift 2
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  "$function"
  local actual="${COMPREPLY[*]}"
  if [ "$actual" = "$expected" ]; then
    echo "ok: $*"
  else
    echo "FAIL: $* -> '$actual', expected '$expected'"
    failures=$((failures + 1))
  fi
}

library_commands='hdl-comp-pkg -c create list extract_c_models extract_clang_ir verify sign help -v'
ir_types='fpga64 fpga64be x86_64-unknown-linux-gnu x86_64-pc-win32'
board_commands='name version devicemodel defaultname numglobalmems numcompileflows compileflownames globalmemnames channelnames json memorymap project revision wirx_file generic_kernel generate_cmd synthesize_cmd automigrate_type automigrate_include automigrate_exclude'

# vexl-library: command words, options, and files by place.
check "$library_commands"                  _vexl_library vexl-library ''
check 'list'                               _vexl_library vexl-library -v li
check 'extract_c_models extract_clang_ir'  _vexl_library vexl-library ex
check '-c -v --help --version'             _vexl_library vexl-library -
check '--version'                          _vexl_library vexl-library --v
check 'sub board_spec.xml broken.xml spec.xml' _vexl_library vexl-library hdl-comp-pkg ''
check 'sub/inner.xml'                      _vexl_library vexl-library -c sub/
check '-o'                                 _vexl_library vexl-library hdl-comp-pkg spec.xml ''
check 'sub pkg.vexo'                       _vexl_library vexl-library hdl-comp-pkg spec.xml -o ''
check 'sub lib.vexlib pkg.vexo'            _vexl_library vexl-library create ''
check '-name -vendor -version -o -v'       _vexl_library vexl-library create pkg.vexo -
check '-vendor -version'                   _vexl_library vexl-library create -ve
check ''                                   _vexl_library vexl-library create -name ''
check ''                                   _vexl_library vexl-library create -vendor ''
check 'sub lib.vexlib'                     _vexl_library vexl-library create -o ''
check 'sub lib.vexlib pkg.vexo'            _vexl_library vexl-library create -name x -v -o out.vexlib ''
check 'sub lib.vexlib'                     _vexl_library vexl-library list ''
check '-json'                              _vexl_library vexl-library list -j
check 'sub lib.vexlib'                     _vexl_library vexl-library list -json ''
check 'sub lib.vexlib'                     _vexl_library vexl-library extract_c_models ''
check 'sub'                                _vexl_library vexl-library extract_c_models lib.vexlib ''
check 'sub lib.vexlib'                     _vexl_library vexl-library extract_clang_ir ''
check "$ir_types"                          _vexl_library vexl-library extract_clang_ir lib.vexlib ''
check 'x86_64-unknown-linux-gnu x86_64-pc-win32' _vexl_library vexl-library extract_clang_ir lib.vexlib x
check 'sub'                                _vexl_library vexl-library extract_clang_ir lib.vexlib fpga64 ''
check 'sub lib.vexlib pkg.vexo'            _vexl_library vexl-library verify ''
check '-json'                              _vexl_library vexl-library verify -j
check 'sub lib.vexlib pkg.vexo'            _vexl_library vexl-library verify -json ''
check ''                                   _vexl_library vexl-library verify lib.vexlib ''
check ''                                   _vexl_library vexl-library help ''

# vexl-boardspec: the board file, the command words, the board's own flows
# after a colon (bash splits the colon off as a word of its own, unless
# COMP_WORDBREAKS lacks it), nothing for a board that does not load.
check 'sub board_spec.xml broken.xml spec.xml' _vexl_boardspec vexl-boardspec ''
check '--help --version'                   _vexl_boardspec vexl-boardspec -
check '--help'                             _vexl_boardspec vexl-boardspec --h
check "$board_commands"                    _vexl_boardspec vexl-boardspec board_spec.xml ''
check 'globalmemnames'                     _vexl_boardspec vexl-boardspec board_spec.xml gl
check 'numglobalmems numcompileflows'      _vexl_boardspec vexl-boardspec board_spec.xml num
check 'flat top'                           _vexl_boardspec vexl-boardspec board_spec.xml project : ''
check 'flat top'                           _vexl_boardspec vexl-boardspec board_spec.xml project :
check 'top'                                _vexl_boardspec vexl-boardspec board_spec.xml revision : t
check 'flat top'                           _vexl_boardspec vexl-boardspec board_spec.xml json : ''
check 'project:flat'                       _vexl_boardspec vexl-boardspec board_spec.xml project:f
check ''                                   _vexl_boardspec vexl-boardspec broken.xml project : ''
check ''                                   _vexl_boardspec vexl-boardspec missing.xml project : ''
check ''                                   _vexl_boardspec vexl-boardspec board_spec.xml name ''

# fpga-program: device, FPGA image (.bin or .BIN), kernel image.
check '--help --version'                   _fpga_program fpga-program -
check 'sub IMAGE.BIN image.bin'            _fpga_program fpga-program /dev/qel0 ''
check 'sub IMAGE.BIN image.bin'            _fpga_program fpga-program --help ''
check 'sub kernel.vexx'                    _fpga_program fpga-program /dev/qel0 image.bin ''
check ''                                   _fpga_program fpga-program /dev/qel0 image.bin kernel.vexx ''

# vexl: its options, the commands, then the tool's own completion.
check 'library boardspec program help --perl --standalone' _vexl vexl ''
check '--perl --standalone'                _vexl vexl --
check '--version'                          _vexl vexl --standalone --v
check '--help'                             _vexl vexl --h
check 'library boardspec program help --perl --standalone' _vexl vexl --perl /usr/bin/perl ''
check 'boardspec'                          _vexl vexl --standalone --perl /usr/bin/perl b
check 'list'                               _vexl vexl library -v l
check 'sub lib.vexlib'                     _vexl vexl library list ''
check 'flat top'                           _vexl vexl boardspec board_spec.xml project : ''
check 'sub IMAGE.BIN image.bin'            _vexl vexl program /dev/qel0 ''
check '--version'                          _vexl vexl program --v

# The dependency file of hdl-comp-pkg and create (last: its folder would show in the lists above).
mkdir deps && touch deps/comp.d deps/comp.txt
check '-MF'                                _vexl_library vexl-library hdl-comp-pkg spec.xml -o pkg.vexo ''
check 'deps/comp.d'                        _vexl_library vexl-library hdl-comp-pkg spec.xml -o pkg.vexo -MF deps/
check '-MF'                                _vexl_library vexl-library create -name x -M
check '-name -vendor -version -o -v'       _vexl_library vexl-library create -MF x.d pkg.vexo -
check 'deps/comp.d'                        _vexl_library vexl-library create -o lib.vexlib -MF deps/

# sign and verify -trust: keys and certificates, pass phrase sources, and the
# file once, wherever the options stand.
touch ca.pem
check 'sub deps ca.pem'                    _vexl_library vexl-library sign -key ''
check 'sub deps ca.pem'                    _vexl_library vexl-library sign -key k.pem -cert ''
check 'sub deps ca.pem'                    _vexl_library vexl-library sign -chain ''
check 'pass: env: file: fd:'               _vexl_library vexl-library sign -passin ''
check 'file: fd:'                          _vexl_library vexl-library sign -passin f
check '-cert -chain'                       _vexl_library vexl-library sign -c
check '-key -cert -chain -passin -o -v'    _vexl_library vexl-library sign pkg.vexo -
check 'sub deps lib.vexlib pkg.vexo'       _vexl_library vexl-library sign -key k.pem -cert c.pem ''
check 'sub deps lib.vexlib pkg.vexo'       _vexl_library vexl-library sign -o ''
check ''                                   _vexl_library vexl-library sign -key k.pem pkg.vexo ''
check '-trust'                             _vexl_library vexl-library verify -t
check 'sub deps ca.pem'                    _vexl_library vexl-library verify -trust ''
check 'sub deps lib.vexlib pkg.vexo'       _vexl_library vexl-library verify -trust ca.pem -json ''
check ''                                   _vexl_library vexl-library verify -trust ca.pem pkg.vexo ''

# Every program is registered with its function.
for registration in '_vexl_library vexl-library' '_vexl_boardspec vexl-boardspec' '_fpga_program fpga-program' '_vexl vexl'; do
  if complete -p "${registration#* }" | grep -q -- "-F ${registration% *} "; then
    echo "ok: ${registration#* } is registered"
  else
    echo "FAIL: ${registration#* } is not completed by ${registration% *}"
    failures=$((failures + 1))
  fi
done

[ "$failures" -eq 0 ] || { echo "$failures completion(s) wrong"; exit 1; }
