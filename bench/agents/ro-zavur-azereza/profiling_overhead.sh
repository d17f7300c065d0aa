#!/usr/bin/env bash
# What self-profiling costs the agent: its CPU time over a window of 1 Hz
# polling against the project's peers, once without profiling and once with
# --profiling=cpu/30s (the profile uploaded to the API test server every 30
# seconds). The difference, as a percentage of one core, should stay below 1.
#
#   bench/agents/ro-zavur-azereza/profiling_overhead.sh [seconds]   (default 60)
#
# Each run starts the agent, lets it settle for a few seconds (start-up, the
# first Jolokia connection), then reads utime + stime from /proc/<pid>/stat
# at the start and at the end of the window.
#
# RZA_BENCH_TREE=asan measures the sanitizer build already in build/asan
# instead of building build/release; the sanitizers slow the profiler's work
# as much as the agent's, so its cost there is an upper bound.
set -euo pipefail
cd "$(dirname "$0")/../../.."
duration=${1:-60}
settle=5
tree=${RZA_BENCH_TREE:-release}

if [[ $tree == release ]]; then
  # Only the agent and the peers are built.
  gen=()
  command -v ninja >/dev/null && gen=(-G Ninja)
  cmake -S . -B build/release "${gen[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DRZA_BUILD_TESTS=ON -DRZA_BUILD_BENCH=ON >/dev/null
  cmake --build build/release -j "${RZA_JOBS:-3}" --target ro-zavur-azereza test-api-server \
    test-aggregator rza_jolokia_peer
fi
b=$PWD/build/$tree
echo "== the agent of build/$tree"
work=$(mktemp -d /tmp/rza-bench-XXXXXX)
mkdir -p "$work"/log "$work"/lock "$work"/run
source scripts/lib/peers.sh
start_bench_peers

# CPU seconds of the agent over the window, run with the options given; the
# agent's log is kept as log-<label>.
window() {
  local label=$1 before after
  shift
  start_agent "$@"
  sleep "$settle"
  read -r before _ < <(measure "$agent_pid")
  sleep "$duration"
  read -r after _ < <(measure "$agent_pid")
  kill -TERM "$agent_pid"
  wait "$agent_pid" || true
  agent_pid=
  mv "$work/log/ro-zavur-azereza_1.log" "$work/log-$label"
  awk -v a="$after" -v b="$before" 'BEGIN {printf "%.2f\n", a - b}'
}

echo "== ${duration} s without profiling"
plain=$(window plain)
echo "== ${duration} s with --profiling=cpu/30s"
prof=$(window cpu30s --profiling=cpu/30s)
uploads=$(grep -c '\] sent profile OK$' "$work/log-cpu30s" || true)
polls=$(grep -c '\] connected to Jolokia ' "$work/log-plain" "$work/log-cpu30s" | paste -sd' ')

printf '\n%-28s %10s %14s\n' "" "CPU (s)" "% of one core"
awk -v c="$plain" -v d="$duration" 'BEGIN {printf "%-28s %10.2f %14.3f\n", "no profiling", c, 100 * c / d}'
awk -v c="$prof" -v d="$duration" 'BEGIN {printf "%-28s %10.2f %14.3f\n", "--profiling=cpu/30s", c, 100 * c / d}'
awk -v p="$prof" -v c="$plain" -v d="$duration" \
  'BEGIN {printf "%-28s %10.2f %14.3f\n", "cost of profiling", p - c, 100 * (p - c) / d}'
echo "profiles uploaded during the run: $uploads; Jolokia connections (per log): $polls"
