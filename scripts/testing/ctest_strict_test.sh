#!/usr/bin/env bash
# scripts/ctest-strict.sh against tiny ctest projects: a suite with a
# skipped, not-run or failed test, or with no test at all, must fail it; a
# suite whose tests all ran and passed must pass it.
set -euo pipefail
strict=$(cd "$(dirname "$0")/.." && pwd)/ctest-strict.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# project NAME TEST_LINES...: a CMake project whose tests are the given
# add_test/set_tests_properties lines, configured into $work/NAME/build.
project() {
  local name=$1; shift
  mkdir -p "$work/$name"
  { echo 'cmake_minimum_required(VERSION 3.20)'
    echo "project($name NONE)"
    echo 'enable_testing()'
    printf '%s\n' "$@"
  } >"$work/$name/CMakeLists.txt"
  cmake -S "$work/$name" -B "$work/$name/build" >/dev/null
}

failures=0
# expect STATUS NAME: runs the check on project NAME, wants pass or fail.
expect() {
  local want=$1 name=$2 got=pass
  "$strict" "$work/$name/build" 2 60 >"$work/$name.log" 2>&1 || got=fail
  if [ "$got" = "$want" ]; then
    echo "ok: $name -> $got"
  else
    echo "WRONG: $name -> $got, expected $want"; sed 's/^/    /' "$work/$name.log"
    failures=$((failures + 1))
  fi
}

pass='add_test(NAME passes COMMAND true)'
# The way the project's gtest programs mark a GTEST_SKIP case.
gtest_skip='add_test(NAME gtest_skip COMMAND sh -c "echo \"[  SKIPPED ] Suite.Case\"")
set_tests_properties(gtest_skip PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")'
code_skip='add_test(NAME code_skip COMMAND sh -c "exit 77")
set_tests_properties(code_skip PROPERTIES SKIP_RETURN_CODE 77)'

project only_pass "$pass"
project only_gtest_skip "$gtest_skip"
project pass_and_skip "$pass" "$code_skip"
project not_run "$pass" 'add_test(NAME missing COMMAND /nonexistent/program)'
project disabled "$pass" 'add_test(NAME off COMMAND true)' \
  'set_tests_properties(off PROPERTIES DISABLED TRUE)'
project failing "$pass" 'add_test(NAME fails COMMAND false)'
project empty ''

expect pass only_pass
expect fail only_gtest_skip
expect fail pass_and_skip
expect fail not_run
expect fail disabled
expect fail failing
expect fail empty
[ "$failures" -eq 0 ] && echo "ctest-strict: all cases as expected"
exit $((failures > 0))
