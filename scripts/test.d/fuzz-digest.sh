#!/usr/bin/env bash
# Builds the digester's libFuzzer target with clang (AddressSanitizer and
# UBSan) in build/fuzz and runs it for a bounded time from the committed
# seed corpus. New inputs go to a scratch directory, never into the tree.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [[ "${RZA_TEST_MODE:-asan}" == tsan ]]; then
  echo "fuzz-digest: skipped under ThreadSanitizer"
  exit 0
fi
if ! command -v clang++ >/dev/null; then
  echo "fuzz-digest: clang++ is not installed" >&2
  exit 1
fi
gen=()
command -v ninja >/dev/null && gen=(-G Ninja)
cmake -S . -B build/fuzz "${gen[@]}" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRZA_BUILD_TESTS=OFF -DRZA_BUILD_FUZZ=ON \
  -DRZA_SANITIZE=address,undefined "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link" >/dev/null
cmake --build build/fuzz -j "${RZA_JOBS:-3}" --target fuzz_core_digest
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
seconds=${RZA_FUZZ_SECONDS:-60}
echo "fuzz-digest: running for ${seconds}s"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  build/fuzz/fuzz/core/digest/fuzz_core_digest -max_total_time="$seconds" -max_len=4096 \
  -timeout=10 -print_final_stats=1 "$scratch" fuzz/core/digest/corpus 2>&1 | tail -n 15
echo "fuzz-digest: passed"
