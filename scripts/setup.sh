#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. As root it uses
# apt-get; otherwise it names what is missing and stops.
set -euo pipefail

packages=(
  cmake make g++ pkg-config
  libkissfft-dev libeigen3-dev libssl-dev openssl libsndfile1-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libhwy-dev
  default-jdk-headless junit4
  clang libclang-rt-14-dev
  util-linux
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing Debian packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
