#!/usr/bin/env bash
# Builds everything natively with clang (the Android NDK's compiler) and
# warnings as errors. The suite itself runs once per architecture (natively
# in the fresh-machine check, under qemu in the cross runs), so here only
# with RUN_TESTS=1; a skip is then a failure.
#   scripts/clang-test.sh        (BUILD default build-clang, JOBS, RUN_TESTS)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build-clang}
jobs=${JOBS:-$(nproc)}
start=$(date +%s)
. scripts/lib/packages.sh
ensure_packages clang-test clang libclang-rt-14-dev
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
if [ "${RUN_TESTS:-0}" != 1 ]; then
  echo "clang-test: everything built with clang and -Werror [$(( $(date +%s) - start ))s]"
  exit 0
fi
echo "== clang-test: tests"
if ! scripts/ctest-strict.sh "$build" "$jobs" 900; then
  echo "clang-test: FAILED [$(( $(date +%s) - start ))s]" >&2
  exit 1
fi
echo "clang-test: all tests passed with clang, none skipped [$(( $(date +%s) - start ))s]"
