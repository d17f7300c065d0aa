#!/usr/bin/env bash
# Regenerates src/agents/ro-zavur-azereza/steady.ld, the list of the agent's
# functions that run while it polls, which the link lays out side by side
# at the start of the program's code.
#
# Why: about 160 KB of the agent's 1.6 MB of code runs every second, spread
# over the whole of it. After the start-up trim the kernel maps back 64 KiB
# around every page the agent touches, so scattered hot code keeps most of
# the program resident; laid out together it keeps a few hundred KB.
#
# How: runs the release agent under callgrind against the project's own
# peers, records only after start-up, for 130 s (so the once-a-minute check-in
# is in), and keeps the functions of the agent's own binary. A stale list
# costs memory, not behaviour: a name the link no longer finds leaves that
# function where it would be anyway. Needs valgrind (not needed to build).
#   scripts/steady-functions.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-130}
command -v valgrind >/dev/null || { echo "needs valgrind: apt-get install valgrind" >&2; exit 1; }
out=src/agents/ro-zavur-azereza/steady.ld

source scripts/lib/release-build.sh
build_agent_and_peers
work=$(mktemp -d /tmp/rza-steady-XXXXXX)
mkdir -p "$work"/log "$work"/lock "$work"/run
source scripts/lib/peers.sh
agent_pid=
cleanup() {
  [[ -n $agent_pid ]] && kill -TERM "$agent_pid" 2>/dev/null && wait "$agent_pid" 2>/dev/null
  stop_peers
  [[ -n ${RZA_STEADY_KEEP:-} ]] && echo "kept $work" >&2 || rm -rf "$work"
}
trap cleanup EXIT

make_token
start_jolokia
start_api
start_aggregator "$work/run/aggregator.sock" "$work/aggregator.out"
agent_wrapper=(valgrind --tool=callgrind --instr-atstart=no --demangle=no
  --callgrind-out-file="$work/callgrind.out")
start_agent 2>"$work/valgrind.err"
# Start-up under valgrind takes several seconds; polling has begun once the
# aggregator has Cassandra's metrics. The start-up trim follows 3 s later.
polled() { grep -q 'name=divoz.status.cql' "$work/aggregator.out" 2>/dev/null; }
for _ in $(seq 1200); do polled && break; sleep 0.1; done
polled || { echo "the agent polled nothing in 120 s" >&2; exit 1; }
sleep 8
callgrind_control -i on "$agent_pid" >/dev/null
sleep "$seconds"
callgrind_control -d "$agent_pid" >/dev/null
sleep 1
dump=$(ls "$work"/callgrind.out.* | head -n1)
python3 scripts/lib/steady_functions.py "$dump" ro-zavur-azereza >"$out"
echo "$(grep -c '^    \*(' "$out") functions written to $out"
