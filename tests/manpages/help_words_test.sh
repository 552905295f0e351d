#!/usr/bin/env bash
# help_words_test.sh <bin folder> <man folder> <vexl.pl> <board_spec.xml> [emulator]
# Every command word and option that a program's help texts list must be an
# entry of its manual page: a line that begins with the word, alone or among
# comma-separated words (as "generate_cmd" or "hdl-comp-pkg spec.xml ..."). The words are read from the built programs' own help
# texts, so a command added to a program without its page fails here.
set -uo pipefail
bin=$1 man=$2 script=$3 board=$4 emulator=${5:-}

run() { # run <program> <args...>: the program's standard output, whatever its status
  if [ -n "$emulator" ]; then "$emulator" "$bin/$1" "${@:2}"; else "$bin/$1" "${@:2}"; fi
}

# The page as plain text: no hyphenation, lines long enough not to break words.
page_text() {
  groff -man -Tascii -P-c -P-b -P-u -P-o -rHY=0 -rLL=400n "$man/$1" 2>/dev/null
}

failures=0
check_words() { # check_words <page> <source of the words> <words...>
  local page=$1 source=$2 text word
  shift 2
  text=$(page_text "$page")
  if [ "$#" -eq 0 ]; then
    echo "FAIL: no words read from $source"
    failures=$((failures + 1))
    return
  fi
  for word in "$@"; do
    local pattern
    pattern=$(sed 's/[][\\/.*^$]/\\&/g' <<<"$word")
    if grep -qE -- "^ +([^ ]+, )*$pattern(,| |\$)" <<<"$text"; then
      echo "ok: $page documents $word"
    else
      echo "FAIL: $page does not mention '$word', listed by $source"
      failures=$((failures + 1))
    fi
  done
}

# vexl-library: the command words of the full help, and the options of the
# full help and of each command's usage line.
help=$(run vexl-library help)
mapfile -t commands < <(sed -n 's/^   vexl library \([^ ]*\).*/\1/p' <<<"$help")
usage_lines=$help
for command in "${commands[@]}"; do
  [ "$command" = help ] || usage_lines+=$'\n'$(run vexl-library "$command")
done
# An option is a word of a dash and letters followed by its <value>, or in brackets.
mapfile -t options < <(grep -oE -- '(^| |\[)-[a-z]+( <|\])' <<<"$usage_lines" | grep -oE -- '-[a-z]+' | sort -u)
check_words vexl-library.1 "vexl-library help" "${commands[@]}" "${options[@]}"

# vexl-boardspec: the command list it prints for an unknown command.
listing=$(run vexl-boardspec "$board" no-such-command)
mapfile -t board_commands < <(sed -n '2,$ { s/:<compile-flow-name>$//; /./p }' <<<"$listing" | sort -u)
check_words vexl-boardspec.1 "vexl-boardspec's command list" "${board_commands[@]}"

# vexl: the commands and options of the script's help.
vexl_help=$(perl "$script" help)
mapfile -t vexl_commands < <(sed -n '/^Commands:/,$ s/^  \([a-z]\+\) .*/\1/p' <<<"$vexl_help")
mapfile -t vexl_options < <(grep -o -- '--[a-z]\+' <<<"$vexl_help" | sort -u)
check_words vexl.1 "vexl help" "${vexl_commands[@]}" "${vexl_options[@]}"

[ "$failures" -eq 0 ] || { echo "$failures word(s) missing"; exit 1; }
