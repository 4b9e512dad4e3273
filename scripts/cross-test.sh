#!/usr/bin/env bash
# Builds everything for an ARM target with warnings as errors and runs the
# whole test suite under qemu-user; a skipped test counts as a failure.
#   scripts/cross-test.sh arm64|armhf        (make cross-test ARCH=...)
# Environment: JOBS (parallel jobs, default nproc), BUILD (build folder,
# default build-ARCH).
set -euo pipefail
cd "$(dirname "$0")/.."

arch=${1:?usage: $0 arm64|armhf}
case "$arch" in
  arm64) triple=aarch64-linux-gnu ;;
  armhf) triple=arm-linux-gnueabihf ;;
  *) echo "cross-test: unknown ARCH '$arch' (arm64 or armhf)" >&2; exit 2 ;;
esac
jobs=${JOBS:-$(nproc)}
build=${BUILD:-build-$arch}
start=$(date +%s)
elapsed() { echo "$(( $(date +%s) - start ))s"; }

echo "== cross-test $arch: packages"
scripts/setup.sh
scripts/cross-setup.sh "$arch"
echo "== cross-test $arch: target JVM"
java_home=$(scripts/fetch-target-jvm.sh "$arch" "$build/target-jvm")
echo "   $java_home"

echo "== cross-test $arch: kissfft and Highway sources, linked statically as on a device"
kissfft_src=$(scripts/fetch-debian-source.sh kissfft libkissfft-dev "$build/deb-src")
hwy_src=$(scripts/fetch-debian-source.sh highway libhwy-dev "$build/deb-src")
echo "   $kissfft_src"
echo "   $hwy_src"

# The benchmarks are left out unless ONDEL_CROSS_BENCH=ON: nothing here runs
# them (speed under an emulator means nothing), and they are a quarter of the
# build; the native build compiles them.
echo "== cross-test $arch: configure ($build)"
mkdir -p "$build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/$triple.cmake" \
  -DONDEL_BENCH="${ONDEL_CROSS_BENCH:-OFF}" \
  -DONDEL_WERROR=ON -DONDEL_TARGET_JAVA_HOME="$java_home" \
  -DONDEL_KISSFFT_SOURCE_DIR="$kissfft_src" -DONDEL_HWY_SOURCE_DIR="$hwy_src" \
  >"$build/configure.log" 2>&1 || {
  cat "$build/configure.log" >&2
  echo "cross-test $arch: configure FAILED" >&2
  exit 1
}

echo "== cross-test $arch: build (-j$jobs) [$(elapsed)]"
cmake --build "$build" -j "$jobs"

echo "== cross-test $arch: libondel.so as a device ships it"
scripts/check-libondel.sh "$build/jni/libondel.so" "$triple-"

echo "== cross-test $arch: tests under $(grep -m1 '^ONDEL_QEMU:' "$build/CMakeCache.txt" | cut -d= -f2) [$(elapsed)]"
status=0
scripts/ctest-strict.sh "$build" "$jobs" 1800 || status=$?
if [ "$status" -ne 0 ]; then
  echo "cross-test $arch: FAILED [$(elapsed)]" >&2
  exit 1
fi
echo "cross-test $arch: all tests passed under emulation, none skipped [$(elapsed)]"
