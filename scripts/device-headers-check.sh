#!/usr/bin/env bash
# Builds the device side of libondel and provenad (ONDEL_PLATFORM=device)
# against the Android headers and liblog that Debian packages
# (android-liblog-dev, android-libcutils-dev), with warnings as errors, so a
# change in the platform interface is caught without an Android tree.
# libondel.so is linked (kissfft static, as shipped) and checked;
# provenad's logic is compiled: Debian has no bionic, whose libc holds the
# property functions, so that one header is the stand-in's declaration of
# the same two functions and the program is not linked.
#   scripts/device-headers-check.sh        (BUILD, JOBS as for make)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build-device}
jobs=${JOBS:-$(nproc)}
start=$(date +%s)

packages=(android-liblog-dev android-libcutils-dev dpkg-dev)
. scripts/lib/packages.sh
ensure_packages device-headers "${packages[@]}"
multiarch=$(gcc -print-multiarch)
kissfft_src=$(scripts/fetch-debian-source.sh kissfft libkissfft-dev "$build/deb-src")
hwy_src=$(scripts/fetch-debian-source.sh highway libhwy-dev "$build/deb-src")

echo "== device-headers: configure ($build, ONDEL_PLATFORM=device)"
mkdir -p "$build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DONDEL_PLATFORM=device \
  -DONDEL_WERROR=ON -DONDEL_KISSFFT_SOURCE_DIR="$kissfft_src" -DONDEL_HWY_SOURCE_DIR="$hwy_src" \
  "-DONDEL_ANDROID_INCLUDE_DIRS=/usr/include/android;$PWD/platform/host/system_properties/include" \
  -DONDEL_ANDROID_LIBRARY_DIRS="/usr/lib/$multiarch/android" >"$build/configure.log" 2>&1 || {
  cat "$build/configure.log" >&2
  echo "device-headers: configure FAILED" >&2
  exit 1
}
echo "== device-headers: build libondel.so and provenad's logic"
cmake --build "$build" -j "$jobs" --target ondel provenad_lib
scripts/check-libondel.sh "$build/jni/libondel.so"
echo "device-headers: device side built against Debian's Android headers [$(( $(date +%s) - start ))s]"
