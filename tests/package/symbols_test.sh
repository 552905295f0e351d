#!/usr/bin/env bash
# tests/package/symbols_test.sh <library> <Debian symbols file>: every function
# the library exports carries a version node, and the symbols file, which
# tells dpkg-shlibdeps which release a host needs, lists exactly the
# library's versioned symbols, the nodes included, so that a function added
# without its line (or a line left for a function removed) fails here.
set -euo pipefail
library=$1 symbols=$2
exported=$(nm -D --defined-only "$library" | awk 'NF == 3 { print $3 }' | sort)
unversioned=$(printf '%s\n' "$exported" | grep -v -e '@@' -e '^VEXL_[0-9.]*$' || true)
if [ -n "$unversioned" ]; then
  echo "exported without a version node:"
  printf '%s\n' "$unversioned"
  exit 1
fi
# nm names a node as a symbol of its own: VEXL_1 is written VEXL_1@VEXL_1.
from_library=$(printf '%s\n' "$exported" | sed -e 's/@@/@/' -e 's/^\(VEXL_[0-9.]*\)$/\1@\1/' | sort)
from_file=$(awk '/^ / { print $1 }' "$symbols" | sort)
if [ "$from_library" != "$from_file" ]; then
  echo "the symbols file and the library differ (< library, > symbols file):"
  diff <(printf '%s\n' "$from_library") <(printf '%s\n' "$from_file") || true
  exit 1
fi
expect_header="libvexl.so.1 vexl-tools #MINVER#"
[ "$(head -n 1 "$symbols")" = "$expect_header" ] || { echo "the symbols file does not start with: $expect_header"; exit 1; }
echo "1 passed, 0 failed"
