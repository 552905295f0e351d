#!/usr/bin/env bash
# bench/run.sh [build dir]: runs every benchmark script bench/*/run.sh against
# the programs of the build (default: build), and exits with status 1 when any
# of them misses a figure.
set -uo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
status=0
for script in bench/*/run.sh; do
  echo "== $script"
  bash "$script" "$build" || status=1
done
exit $status
