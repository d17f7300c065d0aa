#!/usr/bin/env bash
# Two minutes of the soak and fault run of the real agent, with the secrets
# check (tests/soak/soak.sh; an hour on demand). Uses the build tree of this
# test run; under ThreadSanitizer the agent is too slow for the run's
# timings, so the soak runs in the ASan pass only.
set -euo pipefail
cd "$(dirname "$0")/../.."
mode=${RZA_TEST_MODE:-asan}
if [[ $mode == tsan ]]; then
  echo "soak: SKIPPED under tsan (it runs in the asan pass)"
  exit 0
fi
exec tests/soak/soak.sh --duration 120 --build "build/$mode"
