#!/usr/bin/env bash
# Configures and builds one build tree; warnings are errors in each.
#   scripts/build.sh run              build/run: the agent and the peers scripts/run.sh
#                                     starts, optimised, nothing else
#   scripts/build.sh release          build/release: everything optimised, no sanitizers
#   scripts/build.sh asan             build/asan: everything with AddressSanitizer and UBSan
#   scripts/build.sh tsan             build/tsan: everything with ThreadSanitizer
# Further arguments go to the configuration (cmake -D...).
# RZA_CONFIGURE_ONLY=1 configures the tree (compile_commands.json) and builds nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-asan}
shift || true
jobs=${RZA_JOBS:-$(nproc)}
gen=()
command -v ninja >/dev/null && gen=(-G Ninja)
flags=(-DRZA_WERROR=ON)
targets=()
case "$mode" in
  # Line tables (-g1) are all the fault stacks read; without the rest of the
  # debug information the first build is much quicker.
  run) flags+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
               -DRZA_BUILD_TESTS=OFF -DRZA_BUILD_PEERS=ON)
       targets=(--target rza_run) ;;
  release) flags+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DRZA_BUILD_TESTS=ON -DRZA_BUILD_BENCH=ON) ;;
  asan) flags+=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g" "-DRZA_SANITIZE=address,undefined"
                -DRZA_BUILD_TESTS=ON -DRZA_BUILD_BENCH=ON) ;;
  tsan) flags+=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g" -DRZA_SANITIZE=thread
                -DRZA_BUILD_TESTS=ON) ;;
  *) echo "unknown mode $mode" >&2; exit 2 ;;
esac
cmake -S . -B "build/$mode" "${gen[@]}" "${flags[@]}" "$@" >/dev/null
[[ ${RZA_CONFIGURE_ONLY:-0} == 1 ]] && exit 0
cmake --build "build/$mode" -j "$jobs" "${targets[@]}"
