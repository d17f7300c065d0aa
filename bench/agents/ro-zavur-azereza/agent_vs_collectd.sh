#!/usr/bin/env bash
# CPU time and private memory of the agent over a run of 1 Hz polling against
# the Jolokia test server, side by side with collectd's curl_json plugin
# polling the same five MBean selectors once a second.
#
#   bench/agents/ro-zavur-azereza/agent_vs_collectd.sh [seconds]   (default 60)
#
# CPU is utime + stime from /proc/<pid>/stat; private memory is Private_Clean
# + Private_Dirty of /proc/<pid>/smaps_rollup, both read at the end of the
# run; threads is the most /proc/<pid>/status showed, read once a second
# while polling. The last lines print the agent's figures as ratios of
# collectd's. The agent also ships its samples to the test aggregator and reports to
# the API test server; collectd only polls and parses (no write plugin).
#
# collectd is optional: its binary comes from Debian's collectd-core package,
# fetched with apt-get download and unpacked (no service is installed or
# started); it needs libyajl2 and libcurl3-gnutls, which are installed when
# missing. Without it only the agent is measured. RZA_COLLECTD_ROOT names an
# unpacked collectd-core tree to use instead of downloading one.
set -euo pipefail
cd "$(dirname "$0")/../../.."
duration=${1:-60}

scripts/install-deps.sh
# Only the agent and the peers it polls and reports to: the whole tree's
# tests are not needed here.
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRZA_BUILD_TESTS=ON \
  -DRZA_BUILD_BENCH=ON >/dev/null
cmake --build build/release -j "${RZA_JOBS:-$(nproc)}" --target ro-zavur-azereza \
  test-api-server test-aggregator rza_jolokia_peer >/dev/null
b=$PWD/build/release
work=$(mktemp -d /tmp/rza-bench-XXXXXX)
mkdir -p "$work"/log "$work"/lock "$work"/run "$work"/collectd
source scripts/lib/peers.sh

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  stop_peers
  [[ -n ${RZA_BENCH_KEEP:-} ]] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT

selectors=(
  "type=CQL,name=*"
  "type=Cache,scope=*,name=*"
  "type=ClientRequest,scope=Read,name=*"
  "type=CommitLog,name=*"
  "type=Compaction,name=PendingTasks"
)

collectd_root() {
  if [[ -n ${RZA_COLLECTD_ROOT:-} ]]; then
    echo "$RZA_COLLECTD_ROOT"
    return
  fi
  local dir=$work/collectd-root
  (cd "$work" && apt-get download -qq collectd-core >/dev/null 2>&1) || return 1
  dpkg-deb -x "$work"/collectd-core_*.deb "$dir" || return 1
  local missing=()
  for p in libyajl2 libcurl3-gnutls libltdl7; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$p")
  done
  if ((${#missing[@]})); then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
      "${missing[@]}" >/dev/null || return 1
  fi
  echo "$dir"
}

write_collectd_conf() {
  local root=$1
  {
    echo "Hostname \"bench\""
    echo "FQDNLookup false"
    echo "Interval 1"
    echo "BaseDir \"$work/collectd\""
    echo "PIDFile \"$work/collectd/collectd.pid\""
    echo "PluginDir \"$root/usr/lib/collectd\""
    echo "TypesDB \"$root/usr/share/collectd/types.db\""
    echo "LoadPlugin logfile"
    echo "<Plugin logfile>"
    echo "  LogLevel \"warning\""
    echo "  File \"$work/collectd.log\""
    echo "</Plugin>"
    echo "LoadPlugin curl_json"
    echo "<Plugin curl_json>"
    local i=0
    for s in "${selectors[@]}"; do
      echo "  <URL \"http://127.0.0.1:$jolokia_port/jolokia/read/org.apache.cassandra.metrics:$s\">"
      echo "    Instance \"selector$i\""
      echo "    <Key \"value/*/Count\">"
      echo "      Type \"derive\""
      echo "    </Key>"
      echo "    <Key \"value/*/Value\">"
      echo "      Type \"gauge\""
      echo "    </Key>"
      echo "    <Key \"value/Value\">"
      echo "      Type \"gauge\""
      echo "    </Key>"
      echo "  </URL>"
      i=$((i + 1))
    done
    echo "</Plugin>"
  } >"$work/collectd.conf"
}

# The most threads process $1 had, read once a second for $2 seconds.
max_threads() {
  local most=0 n
  for _ in $(seq "$2"); do
    sleep 1
    n=$(awk '/^Threads:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0)
    ((n > most)) && most=$n
  done
  echo "$most"
}

make_token
start_jolokia
start_api
start_aggregator "$work/run/aggregator.sock" "$work/aggregator.out"

echo "== ro-zavur-azereza: ${duration} s of polling"
start_agent
agent=$agent_pid
pids+=("$agent")
agent_threads=$(max_threads "$agent" "$duration")
agent_result=$(measure "$agent")
kill -TERM "$agent"
wait "$agent" || true
received=$(grep -c 'name=divoz.status.cql.statements.executed.tput' "$work/aggregator.out" || true)
echo "   $received samples of Cassandra metrics reached the aggregator"

collectd_result=""
if root=$(collectd_root) && [[ -x $root/usr/sbin/collectd ]]; then
  write_collectd_conf "$root"
  echo "== collectd curl_json: ${duration} s of polling"
  setsid "$root/usr/sbin/collectd" -f -C "$work/collectd.conf" >"$work/collectd.out" 2>&1 &
  cd_pid=$!
  pids+=("$cd_pid")
  cd_threads=$(max_threads "$cd_pid" "$duration")
  if kill -0 "$cd_pid" 2>/dev/null; then
    collectd_result=$(measure "$cd_pid")
  else
    echo "   collectd ended early:" && cat "$work/collectd.out" "$work/collectd.log" 2>/dev/null
  fi
  kill -TERM "$cd_pid" 2>/dev/null || true
  wait "$cd_pid" 2>/dev/null || true
else
  echo "== collectd-core is not available: measuring the agent only"
fi

printf '\n%-20s %10s %22s %8s\n' "" "CPU (s)" "private memory (KiB)" "threads"
read -r cpu mem <<<"$agent_result"
printf '%-20s %10s %22s %8s\n' "ro-zavur-azereza" "$cpu" "$mem" "$agent_threads"
if [[ -n $collectd_result ]]; then
  read -r cd_cpu cd_mem <<<"$collectd_result"
  printf '%-20s %10s %22s %8s\n' "collectd curl_json" "$cd_cpu" "$cd_mem" "$cd_threads"
  awk -v a="$cpu" -v c="$cd_cpu" -v am="$mem" -v cm="$cd_mem" 'BEGIN {
    printf "\nagent / collectd:    CPU %.2fx   private memory %.2fx\n",
      (c > 0 ? a / c : 0), (cm > 0 ? am / cm : 0) }'
fi
