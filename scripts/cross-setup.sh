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

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

need_arch=0
dpkg --print-foreign-architectures | grep -qx "$arch" || need_arch=1
missing=()
for p in "${host_packages[@]}"; do installed "$p" || missing+=("$p"); done
for p in "${target_packages[@]}"; do installed "$p:$arch" || missing+=("$p:$arch"); done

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
export DEBIAN_FRONTEND=noninteractive
apt_opts=(-o DPkg::Lock::Timeout=900)
if [ "$need_arch" -eq 1 ]; then
  echo "cross-setup: adding the architecture $arch"
  dpkg --add-architecture "$arch"
fi
echo "cross-setup: installing ${missing[*]}"
apt-get "${apt_opts[@]}" update -qq
apt-get "${apt_opts[@]}" install -y -qq --no-install-recommends "${missing[@]}"
echo "cross-setup: $arch ready"
