#!/usr/bin/env bash
# Runs the whole test suite of a build folder and fails on any failed,
# skipped or not-run test, and on a suite with no tests at all. ctest itself
# exits 0 when tests were skipped (a GTEST_SKIP case, a SKIP_RETURN_CODE), so
# the verdict is read from ctest's own JUnit report, where every case that
# did not run has status "notrun" or "disabled". CI=true makes the tests that
# would skip for want of rights fail instead.
#   scripts/ctest-strict.sh BUILD [JOBS] [TIMEOUT_SECONDS] [CTEST_ARGS...]
set -euo pipefail
build=${1:?usage: $0 BUILD [JOBS] [TIMEOUT] [CTEST_ARGS...]}
jobs=${2:-$(nproc)}
timeout=${3:-900}
shift $(($# < 3 ? $# : 3))
junit=ctest-strict-junit.xml
rm -f "$build/$junit"
status=0
(cd "$build" && CI=true ctest --output-on-failure -j "$jobs" --timeout "$timeout" \
  --no-tests=error --output-junit "$junit" "$@") || status=$?
if [ ! -s "$build/$junit" ]; then
  echo "ctest-strict: ctest wrote no report ($build/$junit)" >&2
  exit 1
fi
# One <testcase ...> element per test; its status attribute is run, fail,
# notrun or disabled.
not_run=$(grep -o '<testcase name="[^"]*"[^>]*status="\(notrun\|disabled\)"' "$build/$junit" |
  sed 's/<testcase name="\([^"]*\)".*status="\([a-z]*\)"/\1 (\2)/' | sort -u || true)
ran=$(grep -c '<testcase .*status="\(run\|fail\)"' "$build/$junit" || true)
if [ -n "$not_run" ]; then
  echo "$not_run" | sed 's/^/  /' >&2
  echo "ctest-strict: $(echo "$not_run" | wc -l) test(s) skipped or not run in $build" >&2
  status=1
fi
if [ "$ran" -eq 0 ]; then
  echo "ctest-strict: no test ran in $build" >&2
  status=1
fi
exit $status
