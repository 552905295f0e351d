#!/usr/bin/env bash
# scripts/setup.sh [demo|test]: installs, from Debian's packages, what is
# missing. `demo` is what building the tools and running them needs (the
# demo); `test`, the default, adds what the tests, the sanitizer, fuzz and
# cross builds, the benchmarks and the Debian packages need. Packages already
# present are left alone.
set -euo pipefail
set_name=${1:-test}

# Building the programs, their manual pages and the SDK tree, and running them.
demo_packages=(
  cmake g++ make pkg-config perl
  libtinyxml2-dev libelf-dev libssl-dev opencl-headers
  scdoc groff-base
)
# Everything else, for scripts/test.sh: one package a line.
test_packages=(
  binutils
  time
  libxml2-utils
  googletest
  libbenchmark-dev
  clang
  llvm
  libclang-rt-14-dev
  qemu-user
  g++-arm-linux-gnueabihf
  dpkg-dev
  lintian
  man-db
  bash-completion
  python3
  python3-jsonschema
  librsvg2-bin
  ninja-build
  debootstrap
  locales
  openssl
)
test_armhf_packages=(libtinyxml2-dev:armhf libelf-dev:armhf libssl-dev:armhf zlib1g-dev:armhf)

case $set_name in
  demo) wanted_packages=("${demo_packages[@]}") ;;
  test) wanted_packages=("${demo_packages[@]}" "${test_packages[@]}" "${test_armhf_packages[@]}") ;;
  *)
    echo "usage: scripts/setup.sh [demo|test]" >&2
    exit 2
    ;;
esac

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing() {
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}\n' "$pkg" 2>/dev/null | grep -q '^install ok installed$' \
      || printf '%s\n' "$pkg"
  done
}

if [ "$set_name" = test ] && ! dpkg --print-foreign-architectures | grep -qx armhf; then
  as_root dpkg --add-architecture armhf
  updated=0
fi

mapfile -t wanted < <(missing "${wanted_packages[@]}")
if [ "${#wanted[@]}" -gt 0 ] || [ "${updated:-1}" -eq 0 ]; then
  as_root apt-get update -qq
fi
if [ "${#wanted[@]}" -gt 0 ]; then
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${wanted[@]}"
fi
