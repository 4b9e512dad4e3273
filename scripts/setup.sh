#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. As root it uses
# apt-get; otherwise it names what is missing and the command to run as root.
set -euo pipefail

# One package (or a small group that belongs together) per line.
packages=(
  cmake
  make
  g++
  pkg-config
  libkissfft-dev
  libeigen3-dev
  libssl-dev openssl
  libsndfile1-dev
  libgtest-dev libgmock-dev
  libbenchmark-dev
  nlohmann-json3-dev
  default-jdk-headless
  junit4
  libcli11-dev
  gnuplot-nox
  espeak-ng
  libhwy-dev
  clang libclang-rt-14-dev
  util-linux
  minimodem sox valgrind
  # ondel listen and play: the sound server's client library and ALSA; the
  # tests run a private PulseAudio daemon
  libpulse-dev libasound2-dev
  pulseaudio
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

install="apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "setup: missing Debian packages (${#missing[@]}): ${missing[*]}" >&2
  echo "setup: as root (for example after 'su -'), run:" >&2
  echo "  $install" >&2
  echo "setup: or run this make command as root, which installs them itself." >&2
  exit 1
fi
echo "setup: installing Debian packages (${#missing[@]}): ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q -o DPkg::Lock::Timeout=900 --no-install-recommends "${missing[@]}"
echo "setup: done"
