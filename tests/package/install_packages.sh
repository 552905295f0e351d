#!/usr/bin/env bash
# tests/package/install_packages.sh <folder with the .deb files> <amd64|armhf>...
# Installs the packages with apt into a fresh Debian 12 root, as a user would,
# and checks them as installed: apt finds every dependency on Debian's mirror,
# dpkg's triggers put libvexl in the loader's cache, the demo flow runs with the
# installed programs, a project builds with the installed CMake functions
# (amd64), fpga-program without a board runtime fails clearly, and
# purging the packages leaves none of their files. The armhf packages go into
# the same root as a foreign architecture; their programs run under qemu-arm.
#
# The root is made with debootstrap from the mirror apt uses on this machine
# and kept in build-deb/debian12-root.tar, the packages apt downloads into it in
# build-deb/debian12-apt-archives/, so that a second run downloads nothing; a
# root older than a week is made again. Needs root, debootstrap and, the first
# time, the network.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
debs=$(cd "$1" && pwd)
shift
arches=("$@")
cache=$repo/build-deb
root_tar=$cache/debian12-root.tar
archives=$cache/debian12-apt-archives
version=$(sed -n 's/^project(vexl_tools VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")-1
failures=0
# shellcheck source=tests/package/checks.sh
source "$repo/tests/package/checks.sh"

if [ "$(id -u)" -ne 0 ]; then
  echo "FAIL: the install check needs root (chroot, mount); run it as root or with sudo"
  exit 1
fi
if ! command -v debootstrap > /dev/null; then
  echo "FAIL: the install check needs debootstrap (scripts/setup.sh installs it)"
  exit 1
fi

# The URI of the first bookworm source apt uses here, in either file format.
apt_mirror() {
  local found=
  if compgen -G '/etc/apt/sources.list.d/*.sources' > /dev/null; then
    found=$(awk 'BEGIN { RS = "" }
      { uri = ""; suites = ""
        n = split($0, lines, "\n")
        for (i = 1; i <= n; i++) {
          if (lines[i] ~ /^URIs:/) { split(lines[i], f, /[ \t]+/); uri = f[2] }
          if (lines[i] ~ /^Suites:/) suites = " " substr(lines[i], 8) " "
        }
        if (uri != "" && suites ~ /[ \t]bookworm[ \t]/) { print uri; exit } }' /etc/apt/sources.list.d/*.sources)
  fi
  if [ -z "$found" ] && [ -f /etc/apt/sources.list ]; then
    found=$(awk '$1 == "deb" { i = 2; if ($2 ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
                               if ($(i + 1) == "bookworm") { print $i; exit } }' /etc/apt/sources.list)
  fi
  echo "${found:-http://deb.debian.org/debian}"
}

work=$(mktemp -d)
root=$work/root
mounts=()
# Unmounts what was mounted in the root and removes it; a mount that stays
# keeps the root, so that removing it cannot reach the folder mounted there.
clean_up() {
  local i kept=0
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    umount "${mounts[i]}" || kept=1
  done
  mounts=()
  if [ "$kept" -eq 0 ]; then
    rm -rf --one-file-system "$work"
  else
    echo "install_packages.sh: could not unmount everything; left $work" >&2
  fi
}
trap clean_up EXIT
trap 'exit 1' INT TERM HUP
mount_in_root() { # mount_in_root <folder in the root> <mount arguments...>
  mount "${@:2}" "$root$1"
  mounts+=("$root$1")
}

# make_root_tar: a minimal bookworm with apt's lists for amd64 and armhf.
make_root_tar() {
  local mirror fresh=$work/fresh
  mirror=$(apt_mirror)
  echo "making a Debian 12 root with debootstrap from $mirror"
  if ! debootstrap --variant=minbase bookworm "$fresh" "$mirror" > "$work/debootstrap.log" 2>&1; then
    echo "FAIL: debootstrap could not make a Debian 12 root from $mirror (no network?):"
    tail -n 5 "$work/debootstrap.log"
    rm -rf --one-file-system "$fresh"
    return 1
  fi
  chroot "$fresh" dpkg --add-architecture armhf
  # Without translations of the descriptions, nor the packages and caches
  # debootstrap leaves, the kept root is 40% smaller.
  echo 'Acquire::Languages "none";' > "$fresh/etc/apt/apt.conf.d/50no-translations"
  cp /etc/resolv.conf "$fresh/etc/resolv.conf"
  if ! chroot "$fresh" apt-get update -qq > "$work/update.log" 2>&1; then
    echo "FAIL: apt-get update in the Debian 12 root:"
    tail -n 5 "$work/update.log"
    return 1
  fi
  chroot "$fresh" apt-get clean
  tar -C "$fresh" --numeric-owner -cf "$root_tar.part" .
  mv "$root_tar.part" "$root_tar"
  rm -rf --one-file-system "$fresh"
}

mkdir -p "$cache" "$archives/partial"
if [ ! -f "$root_tar" ] || [ -n "$(find "$root_tar" -mtime +7)" ]; then
  make_root_tar || exit 1
fi
mkdir "$root"
tar -C "$root" --numeric-owner -xf "$root_tar"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount_in_root /proc -t proc proc
mount_in_root /var/cache/apt/archives --bind "$archives"

mkdir "$root/check"
cp -r "$repo/examples" "$root/check/examples"
# check_in <arch>: from now on, commands in the root and on this side run in a
# fresh folder of the architecture, /check/<arch>, with a clean environment.
check_in() {
  mkdir "$root/check/$1"
  cd "$root/check/$1"
  in_root=(chroot "$root" /usr/bin/env -i -C "/check/$1" PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C)
}

# install <arch>: both packages of the architecture, with apt.
install() {
  local arch=$1 name debs_in_root=()
  for name in vexl-tools vexl-tools-dev; do
    cp "$debs/${name}_${version}_$arch.deb" .
    debs_in_root+=("./${name}_${version}_$arch.deb")
  done
  if [ "$arch" = amd64 ]; then
    logged "$arch: apt-get install of both packages into Debian 12" install.log \
      apt-get install -y --no-install-recommends "${debs_in_root[@]}" || return 1
  else
    install_foreign "$arch" "${debs_in_root[@]}" || return 1
  fi
  for name in vexl-tools vexl-tools-dev; do
    expect "$arch: $name is installed" "install ok installed" \
      "${in_root[@]}" dpkg-query -W -f='${Status}' "$name:$arch"
  done
}

# logged <description> <log> <command...>: the command, run in the root, must
# end with status 0; its output goes to the log, whose end a failure shows.
logged() {
  local what=$1 log=$work/$2
  shift 2
  if "${in_root[@]}" DEBIAN_FRONTEND=noninteractive "$@" > "$log" 2>&1; then
    pass "$what"
  else
    fail "$what:"$'\n'"$(tail -n 15 "$log")"
    return 1
  fi
}

# install_foreign <arch> <packages in the folder...>: the packages of a foreign
# architecture. apt installs their dependencies for that architecture from the
# mirror, all but perl: the root's perl-base, essential, cannot give way to
# the foreign one, and the front end runs the root's perl as a program. dpkg
# then installs the packages and may find perl, and perl alone, missing.
install_foreign() {
  local arch=$1 depends dependencies=() name problems
  shift
  depends=$(dpkg-deb -f "$debs/vexl-tools_${version}_$arch.deb" Depends)
  for name in $(echo "$depends" | tr ',' '\n' | sed 's/(.*)//; s/ //g'); do
    [ "$name" = perl ] || dependencies+=("$name:$arch")
  done
  logged "$arch: apt-get install of the dependencies but perl: ${dependencies[*]}" install.log \
    apt-get install -y --no-install-recommends "${dependencies[@]}" || return 1
  logged "$arch: dpkg -i of both packages" dpkg.log dpkg -i --force-depends "$@" || return 1
  problems=$(grep ' depends on ' "$work/dpkg.log" | sed 's/^ *//' || true)
  expect "$arch: the one dependency dpkg finds missing" "vexl-tools:$arch depends on perl." echo "$problems"
}

# The files the loader's cache holds for libvexl.so.1, as real paths.
cached_libvexl='for path in $(ldconfig -p | awk '\''$1 == "libvexl.so.1" { print $NF }'\''); do realpath "$path"; done'
# expect_cached_library <arch> <multiarch triplet>: dpkg's ldconfig trigger
# has put the installed library into the loader's cache.
expect_cached_library() {
  expect "$1: the loader's cache holds libvexl" "/usr/lib/$2/libvexl.so.1.0.0" "${in_root[@]}" sh -c "$cached_libvexl"
}

# purge <arch>: purges both packages and checks that none of their files is
# left, nor a folder of theirs that no other package holds.
purge() {
  local arch=$1 path left=()
  "${in_root[@]}" dpkg -L "vexl-tools:$arch" "vexl-tools-dev:$arch" > "$work/files"
  logged "$arch: apt-get purge of both packages" purge.log \
    apt-get purge -y "vexl-tools:$arch" "vexl-tools-dev:$arch" || return 1
  while read -r path; do
    # dpkg -L starts each package's list with /. and ends it with a blank line.
    { [ -z "$path" ] || [ "$path" = /. ]; } && continue
    if [ -e "$root$path" ] || [ -L "$root$path" ]; then
      [ -d "$root$path" ] && [ ! -L "$root$path" ] && "${in_root[@]}" dpkg -S "$path" > /dev/null 2>&1 && continue
      left+=("$path")
    fi
  done < "$work/files"
  if [ "${#left[@]}" -eq 0 ]; then
    pass "$arch: purge leaves none of the $(grep -c . "$work/files") paths of the packages"
  else
    fail "$arch: purge left ${left[*]}"
  fi
  expect "$arch: the loader's cache no longer holds libvexl" "" "${in_root[@]}" sh -c "$cached_libvexl"
}

# consumer_build_in_root: a project built in the root with the CMake functions
# of the installed -dev package and the installed vexl-library, with Ninja
# and with Makefiles (tests/package/consumer_build.sh); apt installs the
# build tools it needs first.
consumer_build_in_root() {
  logged "amd64: apt-get install of cmake, ninja, make and a C compiler" tools.log \
    apt-get install -y --no-install-recommends cmake ninja-build make gcc libc6-dev || return 1
  mkdir -p "$root/check/package"
  cp -r "$repo/tests/package/consumer_build.sh" "$repo/tests/package/consumer" "$root/check/package/"
  if "${in_root[@]}" bash /check/package/consumer_build.sh /usr /usr/bin/vexl-library /check/examples \
       Ninja "Unix Makefiles" > "$work/consumer.log" 2>&1; then
    pass "amd64: a build with the installed CMake functions reruns exactly what changed"
  else
    fail "amd64: a build with the installed CMake functions:"$'\n'"$(grep -v '^ok: ' "$work/consumer.log" | tail -n 20)"
  fi
}

for arch in "${arches[@]}"; do
  check_in "$arch"
  if ! install "$arch"; then
    continue
  fi
  case $arch in
    amd64)
      expect_cached_library amd64 x86_64-linux-gnu
      demo_flow "installed amd64:" ../examples /usr/bin /usr/bin/perl "${in_root[@]}"
      front_end_flow "installed amd64:" ../examples /usr/bin /usr/bin/perl "${in_root[@]}"
      consumer_build_in_root
      ;;
    armhf)
      # The root's ldconfig leaves out libraries of another machine; the ARM
      # loader finds libvexl in its own multiarch folder.
      if command -v qemu-arm > /dev/null; then
        # qemu-arm finds the ARM loader and libraries in the root; the
        # front end runs the root's perl, an amd64 program.
        demo_flow "installed armhf:" ../examples "$root/usr/bin" /usr/bin/perl qemu-arm -L "$root"
        echo "skipped: installed armhf: the front end's commands that run an ARM program (no binfmt here)"
      else
        echo "skipped: the installed armhf programs (no qemu-arm)"
      fi
      ;;
  esac
  purge "$arch"
done

if [ "$failures" -gt 0 ]; then
  echo "$failures install check(s) failed"
  exit 1
fi
echo "all install checks passed"
