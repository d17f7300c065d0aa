#!/usr/bin/env bash
# Records the peer's answers to the five catalogue reads, for the benchmarks
# (bench/agents/metricagent/testdata). Needs javac, curl and the jars of
# scripts/deps/jolokia.txt.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/../../../bench/agents/metricagent/testdata}
cp=/usr/share/java/jolokia-core.jar:/usr/share/java/json-simple.jar
tmp=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$tmp"' EXIT
javac -nowarn -cp "$cp" -d "$tmp" "$here/CassandraJolokiaPeer.java"
java -cp "$tmp:$cp" CassandraJolokiaPeer >"$tmp/port" &
pid=$!
for _ in $(seq 200); do grep -q PORT "$tmp/port" && break; sleep 0.05; done
port=$(awk '{print $2}' "$tmp/port")
base="http://127.0.0.1:$port/jolokia/read/org.apache.cassandra.metrics:"
mkdir -p "$out"
curl -sf "${base}type=Cache,scope=%2A,name=%2A" >"$out/cache.json"
curl -sf "${base}type=ClientRequest,scope=Read,name=%2A" >"$out/clientrequest.json"
curl -sf "${base}type=CommitLog,name=%2A" >"$out/commitlog.json"
curl -sf "${base}type=Compaction,name=PendingTasks" >"$out/compaction.json"
curl -sf "${base}type=CQL,name=%2A" >"$out/cql.json"
