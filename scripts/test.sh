#!/usr/bin/env bash
# Installs what is missing, builds every test with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs them all. RZA_TEST_MODE=tsan builds and
# runs them with ThreadSanitizer instead.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
mode=${RZA_TEST_MODE:-asan}
# The checks of the sources come first: they fail in seconds or minutes where
# the build takes many. Each fails the run on any finding.
echo "== format"
scripts/check-format.sh
echo "== includes"
scripts/check-includes.sh
# clang-tidy reads the compile commands, which the configuration writes.
echo "== clang-tidy"
RZA_CONFIGURE_ONLY=1 scripts/build.sh "$mode"
scripts/check-tidy.sh "build/$mode"
scripts/build.sh "$mode"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
ctest --test-dir "build/$mode" --output-on-failure -j "${RZA_JOBS:-$(nproc)}"
# Further checks (fuzzing for a bounded time, end-to-end runs) add a script here.
for extra in scripts/test.d/*.sh; do
  [[ -e "$extra" ]] || continue
  echo "== $extra"
  RZA_TEST_MODE="$mode" bash "$extra"
done
echo "all tests passed"
