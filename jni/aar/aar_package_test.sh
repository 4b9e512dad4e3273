#!/usr/bin/env bash
# scripts/aar.sh and scripts/check-aar.sh on this build: the AAR in a local
# Maven repository, with the host's libondel.so as its one ABI folder
# (x86_64), unpacked and checked entry by entry; and the library check
# refuses a library linked for 4 KB pages (the test peer, linked without the
# 16 KB option).
#   aar_package_test.sh BUILD_DIR TEST_PEER.so
set -euo pipefail
build=$(realpath "$1")
peer=$(realpath "$2")
cd "$(dirname "$0")/../.."
repo=$(mktemp -d)
trap 'rm -rf "$repo"' EXIT

scripts/aar.sh --java "$build" --out "$repo" --host "x86_64=$build/jni/libondel.so"

if out=$(scripts/check-libondel.sh --host "$peer" 2>&1); then
  echo "$out"
  echo "package: a library with 4 KB load segments passed the check" >&2
  exit 1
fi
grep -q 'below the 16 KB pages' <<<"$out" || { echo "$out" >&2; exit 1; }
echo "package: a library linked for 4 KB pages is refused"
