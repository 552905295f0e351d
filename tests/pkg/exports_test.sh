#!/bin/sh
# exports_test.sh LIBRARY HEADER...: the shared library exports the functions
# its public headers declare and nothing else, such as the process utilities
# below them.
set -eu
library=$1
shift
# Each function is read without its version node (name@@VEXL_1), and the
# nodes themselves, absolute symbols (A), are not functions.
exports=$(nm -D --defined-only "$library" | awk 'NF == 3 && $2 != "A" { sub(/@.*/, "", $3); print $3 }' | sort -u)
declared=$(cat "$@" | grep -o -E '\b[a-z_]+ *\(' | tr -d ' (' | sort -u)
unexpected=$(printf '%s\n' "$exports" | grep -v -x -F "$declared" || true)
if [ -n "$unexpected" ]; then
  echo "exported but not declared in a public header:"
  printf '%s\n' "$unexpected"
  exit 1
fi
for wanted in qel_pkg_open_file qel_pkg_close_file qel_holt_entry_find load_efi_spec_file; do
  printf '%s\n' "$exports" | grep -q -x "$wanted" || { echo "not exported: $wanted"; exit 1; }
done
echo "1 passed, 0 failed"
