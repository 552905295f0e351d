#!/usr/bin/env bash
# Installs, from Debian's packages, everything the build, the tests and the
# cross build for the board need. Packages already present are left alone.
set -euo pipefail

native_packages=(
  cmake g++ make pkg-config perl binutils time libxml2-utils
  libtinyxml2-dev libelf-dev googletest libbenchmark-dev
  opencl-headers
  clang llvm libclang-rt-14-dev
  qemu-user g++-arm-linux-gnueabihf
  dpkg-dev lintian scdoc groff-base man-db bash-completion
  python3 python3-jsonschema librsvg2-bin ninja-build
  debootstrap
)
armhf_packages=(libtinyxml2-dev:armhf libelf-dev:armhf zlib1g-dev:armhf)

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

if ! dpkg --print-foreign-architectures | grep -qx armhf; then
  as_root dpkg --add-architecture armhf
  updated=0
fi

mapfile -t wanted < <(missing "${native_packages[@]}" "${armhf_packages[@]}")
if [ "${#wanted[@]}" -gt 0 ] || [ "${updated:-1}" -eq 0 ]; then
  as_root apt-get update -qq
fi
if [ "${#wanted[@]}" -gt 0 ]; then
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${wanted[@]}"
fi
