#!/usr/bin/env bash
# Runs the agent against the project's own peers on loopback, so you can
# watch it work: installs what is missing of what running needs, builds the
# agent and the peers in build/run (nothing else), starts
#   - the Jolokia test server with Cassandra's MBeans (tests/peers/jolokia),
#   - the API test server, which hands the agent the Jolokia URL as its
#     credentials and records what the agent sends,
#   - the test aggregator, which prints every metric it receives
#     ("aggregator| ..."),
# and runs ro-zavur-azereza against them with its lock, log and run
# directories under build/run/work/. Cassandra metrics arrive once a
# second within two seconds of the start; the agent's log (check-in, events)
# shows with the prefix "agent|". Ctrl-C stops the agent (its clean
# shutdown), then the peers, and prints what the API received.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
scripts/build.sh run

b=$PWD/build/run
work=$b/work
host_id=1
rm -rf "$work"
mkdir -p "$work"/log "$work"/lock "$work"/run
source scripts/lib/peers.sh

agent=
cleanup() {
  trap - INT TERM EXIT
  if [[ -n $agent ]] && kill -0 "$agent" 2>/dev/null; then
    echo "== stopping the agent"
    kill -TERM "$agent" 2>/dev/null || true
    wait "$agent" 2>/dev/null || true
  fi
  sleep 0.6  # the last lines of the agent and the aggregator reach the terminal
  stop_peers
  if [[ -s $work/api-requests.jsonl ]]; then
    echo "== the API received (requests by endpoint):"
    python3 -c 'import json,sys,collections
c=collections.Counter(json.loads(l).get("endpoint") or "?" for l in open(sys.argv[1]))
[print(f"   {n:4d} {e}") for e,n in sorted(c.items())]' "$work/api-requests.jsonl"
  fi
  echo "== the agent's log: $work/log/ro-zavur-azereza_${host_id}.log"
}
trap 'cleanup; exit 130' INT TERM
trap cleanup EXIT

make_token
start_jolokia
echo "== Jolokia test server on http://127.0.0.1:$jolokia_port"
start_api
echo "== API test server on $api_uri"
start_aggregator "$work/run/aggregator.sock" "$work/aggregator.out"
echo "== test aggregator on $work/run/aggregator.sock"
show_file "$work/aggregator.out" aggregator

log=$work/log/ro-zavur-azereza_${host_id}.log
touch "$log"
show_file "$log" agent

echo "== ro-zavur-azereza (Ctrl-C to stop)"
QM_API_TOKEN=$(cat "$work/token") setsid "$b/src/agents/ro-zavur-azereza/ro-zavur-azereza" \
  --config-file= --host-id=$host_id --api-uri="$api_uri" \
  --aggr-uri="$work/run/aggregator.sock" --log-type=file --log-dir="$work/log" \
  --lock-dir="$work/lock" --run-dir="$work/run" &
agent=$!
set +e
wait "$agent"
status=$?
set -e
agent=
echo "== the agent ended with status $status"
