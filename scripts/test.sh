#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test three times: a
# plain build, a build under AddressSanitizer and UndefinedBehaviorSanitizer,
# and the cross build for the board's 32-bit ARM processor run under qemu-arm;
# then the threaded tests alone under ThreadSanitizer, a short fuzzing
# campaign of every fuzz target (all at once, 30 s), and last makes the
# Debian packages and checks what they hold.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh test

run_suite() {
  local dir=$1
  shift
  echo "== $dir: build"
  bash scripts/build.sh "$dir" -DVEXL_BUILD_TESTS=ON "$@"
  echo "== $dir: tests"
  ctest --test-dir "$dir" --output-on-failure -j "$(nproc)"
}

run_suite build -DVEXL_BUILD_BENCH=ON
run_suite build-asan -DVEXL_SANITIZE=ON
run_suite build-arm -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
echo "== build-tsan: the threaded tests"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXL_BUILD_TESTS=ON -DVEXL_SANITIZE_THREAD=ON >/dev/null
cmake --build build-tsan -j "$(nproc)" --target threads_test
TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/threads_test
echo "== fuzz: short campaign"
bash scripts/fuzz.sh 30

# The Debian packages, checked from their contents.
echo "== packages"
bash scripts/package.sh
bash tests/package/check_packages.sh build-deb/packages
