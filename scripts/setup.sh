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
  dpkg-dev  # dpkg-source unpacks Debian's Highway source for the static link
  # The AAR's checks: ProGuard runs the consumer rules; the nullability
  # annotations Kotlin reads are compiled into the Java API.
  proguard-cli libjetbrains-annotations-java
)

. "$(dirname "$0")/lib/packages.sh"
ensure_packages setup "${packages[@]}" || {
  echo "setup: or run this make command as root, which installs them itself." >&2
  exit 1
}
