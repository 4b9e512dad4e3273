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
  # The Python package (python/): its build (setuptools, pybind11, venv,
  # pip, build), numpy, and its tests' and examples' pytest, Dask, matplotlib.
  python3-dev python3-venv python3-pip python3-setuptools python3-wheel python3-build
  python3-pybind11 pybind11-dev python3-numpy python3-pytest
  python3-dask python3-distributed python3-matplotlib
  # The WebAssembly build and its tests (web/): emscripten (it links Debian's
  # sources, unpacked with dpkg-dev, above), Node.js, headless Chromium and
  # a font for the page's screenshot.
  emscripten
  nodejs
  chromium fonts-dejavu-core
  # ondel listen and play: the sound server's client library and ALSA; the
  # tests run a private PulseAudio daemon
  libpulse-dev libasound2-dev
  pulseaudio
)
# Debian's npm, unless a Node.js that ships its own npm is installed (the
# two conflict).
command -v npm >/dev/null || packages+=(npm)

. "$(dirname "$0")/lib/packages.sh"
ensure_packages setup "${packages[@]}" || {
  echo "setup: or run this make command as root, which installs them itself." >&2
  exit 1
}
