#!/usr/bin/env bash
# scripts/package.sh [amd64|armhf]...: builds the Debian packages vexl-tools
# and vexl-tools-dev for this PC (amd64, native build in build-deb/) and for
# the board (armhf, cross build in build-deb-arm/), checks each with lintian,
# and leaves them in build-deb/packages/. Without arguments it makes both.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
bash scripts/setup.sh

out=$repo/build-deb/packages
mkdir -p "$out"

build_packages() {
  local arch=$1 dir=$2
  shift 2
  echo "== $arch: build in $dir"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXL_BUILD_TESTS=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr -DVEXL_SDK_INSTALL_DIR=lib/vexl "$@" >/dev/null
  cmake --build "$dir" -j "$(nproc)"
  rm -f "$dir"/vexl-tools*.deb
  (cd "$dir" && cpack -G DEB >/dev/null)
  local deb
  for deb in "$dir"/vexl-tools*_"$arch".deb; do
    echo "== lintian $(basename "$deb")"
    # Errors fail the script; warnings are shown.
    lintian --tag-display-limit 0 --fail-on error "$deb"
    cp "$deb" "$out/"
  done
}

arches=("$@")
[ "${#arches[@]}" -gt 0 ] || arches=(amd64 armhf)
for arch in "${arches[@]}"; do
  case $arch in
    amd64) build_packages amd64 build-deb ;;
    armhf) build_packages armhf build-deb-arm -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake ;;
    *) echo "package.sh: unknown architecture '$arch' (amd64 or armhf)" >&2; exit 2 ;;
  esac
done
ls -1 "$out"
