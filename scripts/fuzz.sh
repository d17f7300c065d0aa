#!/usr/bin/env bash
# Builds one libFuzzer target with clang (AddressSanitizer and UBSan) in
# build/fuzz, which every fuzz target shares, and runs it for a bounded time
# from its committed seed corpus. New inputs go to a scratch directory, never
# into the tree, unless RZA_FUZZ_CORPUS names a directory to keep them in
# (scripts/fuzz-long.sh). The scripts in scripts/test.d call it, one per target.
#
#   scripts/fuzz.sh NAME TARGET DIR MAX_LEN SECONDS [SEEDS]
#
# NAME starts every line it prints; TARGET is the CMake target, built in
# build/fuzz/DIR; DIR (below the top of the tree) holds the seed corpus in
# corpus/ unless SEEDS names another directory below DIR (one per target:
# libFuzzer reads a corpus directory with everything below it, so two
# targets declared in one directory never share one); MAX_LEN is libFuzzer's
# -max_len; SECONDS the length of the run unless RZA_FUZZ_SECONDS is set.
# A failing input and the whole report are kept in build/fuzz/artifacts/.
set -euo pipefail
name=$1 target=$2 dir=$3 max_len=$4 default_seconds=$5 seeds=$3/${6:-corpus}
cd "$(dirname "$0")/.."
if [[ "${RZA_TEST_MODE:-asan}" == tsan ]]; then
  echo "$name: skipped under ThreadSanitizer"
  exit 0
fi
if ! command -v clang++ >/dev/null; then
  echo "$name: clang++ is not installed" >&2
  exit 1
fi
gen=()
command -v ninja >/dev/null && gen=(-G Ninja)
cmake -S . -B build/fuzz "${gen[@]}" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRZA_BUILD_TESTS=OFF -DRZA_BUILD_FUZZ=ON -DRZA_WERROR=ON \
  -DRZA_SANITIZE=address,undefined "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link" >/dev/null
cmake --build build/fuzz -j "${RZA_JOBS:-3}" --target "$target"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
corpus=${RZA_FUZZ_CORPUS:-$scratch/corpus}
mkdir -p "$corpus" build/fuzz/artifacts
seconds=${RZA_FUZZ_SECONDS:-$default_seconds}
echo "$name: running for ${seconds}s"
report=build/fuzz/artifacts/$name.log
status=0
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "build/fuzz/$dir/$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
  -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="build/fuzz/artifacts/$name-" \
  "$corpus" "$seeds" >"$report" 2>&1 || status=$?
if [[ $status -ne 0 ]]; then
  cat "$report"
  echo "$name: FAILED (status $status; input and report in build/fuzz/artifacts)" >&2
  exit 1
fi
tail -n 15 "$report"
echo "$name: passed"
