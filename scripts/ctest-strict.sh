#!/usr/bin/env bash
# Runs the whole test suite of a build folder and fails on any failure or
# skipped test (ctest counts a skipped gtest as passed). CI=true makes the
# tests that would skip for want of rights fail instead.
#   scripts/ctest-strict.sh BUILD [JOBS] [TIMEOUT_SECONDS]
set -euo pipefail
build=${1:?usage: $0 BUILD [JOBS] [TIMEOUT]}
jobs=${2:-$(nproc)}
timeout=${3:-900}
log="$build/ctest-strict.log"
status=0
(cd "$build" && CI=true ctest --output-on-failure -j "$jobs" --timeout "$timeout" \
  --output-log "$(basename "$log")") || status=$?
skipped=$(grep '^\[  SKIPPED \] .*\.' "$log" | sort -u || true)
if [ -n "$skipped" ]; then
  echo "$skipped" >&2
  echo "ctest-strict: $(echo "$skipped" | wc -l) test(s) skipped in $build" >&2
  status=1
fi
exit $status
