#!/usr/bin/env bash
# Configures and builds one build tree.
#   scripts/build.sh release          build/release: the agent, optimised, no sanitizers
#   scripts/build.sh asan             build/asan: everything with AddressSanitizer and UBSan
#   scripts/build.sh tsan             build/tsan: everything with ThreadSanitizer
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-asan}
shift || true
jobs=${RZA_JOBS:-$(nproc)}
gen=()
command -v ninja >/dev/null && gen=(-G Ninja)
case "$mode" in
  release) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DRZA_BUILD_TESTS=ON -DRZA_BUILD_BENCH=ON) ;;
  asan) flags=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g" "-DRZA_SANITIZE=address,undefined" -DRZA_BUILD_BENCH=ON) ;;
  tsan) flags=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g" -DRZA_SANITIZE=thread) ;;
  *) echo "unknown mode $mode" >&2; exit 2 ;;
esac
cmake -S . -B "build/$mode" "${gen[@]}" "${flags[@]}" "$@" >/dev/null
cmake --build "build/$mode" -j "$jobs"
