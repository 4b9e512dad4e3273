#!/usr/bin/env bash
# Installs what a cross build for ARCH (arm64 or armhf) needs beyond the
# native build's packages (scripts/setup.sh): the cross compiler, qemu-user,
# and the target's -dev packages next to the host's (Debian multiarch). Run
# as root; without root it names the command to run.
#   scripts/cross-setup.sh arm64|armhf
set -euo pipefail

arch=${1:?usage: $0 arm64|armhf}
case "$arch" in
  arm64) triple=aarch64-linux-gnu ;;
  armhf) triple=arm-linux-gnueabihf ;;
  *) echo "cross-setup: unknown ARCH '$arch' (arm64 or armhf)" >&2; exit 2 ;;
esac

host_packages=(
  cmake make pkg-config "g++-$triple" qemu-user
  libeigen3-dev default-jdk-headless junit4 dpkg-dev
)
target_packages=(
  libkissfft-dev libssl-dev libgtest-dev libgmock-dev libbenchmark-dev
  libhwy-dev libsndfile1-dev zlib1g libstdc++6
)

. "$(dirname "$0")/lib/packages.sh"
need_arch=0
dpkg --print-foreign-architectures | grep -qx "$arch" || need_arch=1
mapfile -t missing < <(missing_packages "${host_packages[@]}" "${target_packages[@]/%/:$arch}")

if [ "$need_arch" -eq 0 ] && [ ${#missing[@]} -eq 0 ]; then
  echo "cross-setup: everything for $arch is installed"
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "cross-setup: missing for $arch: ${missing[*]}" >&2
  [ "$need_arch" -eq 1 ] && echo "  and the foreign architecture $arch" >&2
  echo "Run as root: scripts/cross-setup.sh $arch" >&2
  exit 1
fi
if [ "$need_arch" -eq 1 ]; then
  echo "cross-setup: adding the architecture $arch"
  dpkg --add-architecture "$arch"
fi
ensure_packages cross-setup "${missing[@]}"
echo "cross-setup: $arch ready"
