#!/usr/bin/env bash
# Installs what is missing, builds the tools and runs them on the examples.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build
echo "Built: $(ls build/bin 2>/dev/null | tr '\n' ' ')"
