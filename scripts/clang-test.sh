#!/usr/bin/env bash
# Builds everything natively with clang (the Android NDK's compiler) and
# warnings as errors, and runs the whole test suite; a skip is a failure.
#   scripts/clang-test.sh        (BUILD default build-clang, JOBS)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build-clang}
jobs=${JOBS:-$(nproc)}
start=$(date +%s)
for p in clang libclang-rt-14-dev; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    echo "clang-test: $p is missing; scripts/setup.sh installs it" >&2
    exit 1
  fi
done
echo "== clang-test: configure ($build)"
mkdir -p "$build"
# The web part is built by emscripten's own compiler whatever CC says, and
# `make test` already runs it.
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DONDEL_WERROR=ON -DONDEL_WEB=OFF >"$build/configure.log" 2>&1 || {
  cat "$build/configure.log" >&2
  echo "clang-test: configure FAILED" >&2
  exit 1
}
echo "== clang-test: build (-j$jobs)"
cmake --build "$build" -j "$jobs"
echo "== clang-test: tests"
if ! scripts/ctest-strict.sh "$build" "$jobs" 900; then
  echo "clang-test: FAILED [$(( $(date +%s) - start ))s]" >&2
  exit 1
fi
echo "clang-test: all tests passed with clang, none skipped [$(( $(date +%s) - start ))s]"
