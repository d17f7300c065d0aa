# Starting the project's own peers on loopback, for scripts/run.sh and the
# benchmarks. Source it with $b (the build tree) and $work (a directory for
# their files) set; every peer runs in a session of its own (Ctrl-C reaches
# only the calling script) and its process ID is added to peer_pids.

peer_pids=()
jolokia_classes=$b/tests/peers/jolokia/classes
jolokia_jars=/usr/share/java/jolokia-core.jar:/usr/share/java/json-simple.jar

# The first line of a file a peer is about to write (30 seconds at most).
first_line() {
  for _ in $(seq 300); do
    [[ -s $1 ]] && { head -n1 "$1"; return 0; }
    sleep 0.1
  done
  echo "timed out waiting for $1" >&2
  return 1
}

# The Jolokia test server with Cassandra's MBeans; sets jolokia_port.
start_jolokia() {
  if [[ ! -e $jolokia_classes/CassandraJolokiaPeer.class ]]; then
    echo "the Jolokia test server is not built (javac or the Jolokia jars missing)" >&2
    return 1
  fi
  setsid java -Xshare:auto -XX:TieredStopAtLevel=1 -cp "$jolokia_classes:$jolokia_jars" \
    CassandraJolokiaPeer "$@" >"$work/jolokia.out" 2>&1 &
  peer_pids+=($!)
  jolokia_port=$(first_line "$work/jolokia.out" | sed -n 's/^PORT //p')
  [[ -n $jolokia_port ]]
}

# The API test server expecting the token in $work/token, handing out the
# Jolokia URL as the host's credentials and recording every request into
# $work/api-requests.jsonl when it stops; sets api_uri.
start_api() {
  printf '{"jolokia":"http://127.0.0.1:%s"}\n' "$jolokia_port" >"$work/credentials.json"
  setsid "$b/tests/support/apiserver/test-api-server" --host 127.0.0.1 --port 0 \
    --token-file "$work/token" --credentials "$work/credentials.json" --credential-type host \
    --record "$work/api-requests.jsonl" >"$work/api.out" 2>&1 &
  peer_pids+=($!)
  api_uri=$(first_line "$work/api.out" | sed -n 's/^listening on //p')
  [[ -n $api_uri ]]
}

# The test aggregator on the Unix socket $1; what it receives goes to the file $2.
start_aggregator() {
  setsid "$b/tests/tools/aggregator/test-aggregator" --unix "$1" >"$2" 2>&1 &
  peer_pids+=($!)
  for _ in $(seq 100); do [[ -S $1 ]] && return 0; sleep 0.1; done
  return 1
}

# Shows the lines added to the file $1 after the prefix $2, until stop_peers.
show_file() {
  setsid bash -c 'tail -n +1 -F -s 0.2 "$1" 2>/dev/null | sed -u "s/^/$2| /"' _ "$1" "$2" &
  peer_pids+=($!)
}

# Each peer leads a process group of its own (setsid): the whole group goes.
stop_peers() {
  for p in "${peer_pids[@]}"; do kill -TERM -- "-$p" 2>/dev/null || true; done
  for p in "${peer_pids[@]}"; do wait "$p" 2>/dev/null || true; done
  peer_pids=()
}

# A random API token, readable by this user only.
make_token() {
  (umask 077 && head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$work/token")
}

# Starts the agent against the peers above in a session of its own, with its
# log, lock and run directories under $work and any further options given;
# sets agent_pid. The array agent_wrapper, when set, names a command that
# runs the agent (valgrind, say), under the same process ID; RZA_AGENT_BIN
# names another build of the agent to run (to compare two side by side).
start_agent() {
  QM_API_TOKEN=$(cat "$work/token") setsid ${agent_wrapper[@]+"${agent_wrapper[@]}"} \
    "${RZA_AGENT_BIN:-$b/src/agents/ro-zavur-azereza/ro-zavur-azereza}" \
    --config-file= --host-id=1 --api-uri="$api_uri" --aggr-uri="$work/run/aggregator.sock" \
    --log-type=file --log-dir="$work/log" --lock-dir="$work/lock" --run-dir="$work/run" "$@" &
  agent_pid=$!
}

# "cpu_seconds private_kib clean_kib dirty_kib" of a live process: utime +
# stime from /proc/<pid>/stat; Private_Clean + Private_Dirty of its
# smaps_rollup, then each alone. Clean pages are file pages the kernel can
# take back at any time; dirty ones stay until the process ends (or go to
# swap).
measure() {
  local pid=$1 ticks
  ticks=$(getconf CLK_TCK)
  read -r ut st < <(awk '{print $14, $15}' "/proc/$pid/stat")
  awk -v u="$ut" -v s="$st" -v t="$ticks" \
    '/^Private_Clean:/ {clean += $2} /^Private_Dirty:/ {dirty += $2}
     END {printf "%.2f %d %d %d\n", (u + s) / t, clean + dirty, clean, dirty}' \
    "/proc/$pid/smaps_rollup"
}

# For the benchmarks: starts the Jolokia test server, the API test server
# and the test aggregator (its output in $work/aggregator.out), and arranges
# that on exit the agent in agent_pid, when set, is stopped, then the peers,
# and $work is removed unless RZA_BENCH_KEEP is set.
start_bench_peers() {
  agent_pid=
  trap stop_bench EXIT
  make_token
  start_jolokia
  start_api
  start_aggregator "$work/run/aggregator.sock" "$work/aggregator.out"
}

stop_bench() {
  if [[ -n $agent_pid ]]; then
    kill -TERM "$agent_pid" 2>/dev/null || true
    wait "$agent_pid" 2>/dev/null || true
  fi
  stop_peers
  [[ -n ${RZA_BENCH_KEEP:-} ]] && echo "kept $work" || rm -rf "$work"
}
