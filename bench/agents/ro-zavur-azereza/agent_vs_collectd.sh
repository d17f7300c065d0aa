#!/usr/bin/env bash
# CPU time and private memory of the agent over a run of 1 Hz polling against
# the Jolokia test server, side by side with collectd's curl_json plugin
# polling the same five MBean selectors once a second.
#
#   bench/agents/ro-zavur-azereza/agent_vs_collectd.sh [seconds]   (default 60)
#
# CPU is utime + stime from /proc/<pid>/stat; private memory is Private_Clean
# + Private_Dirty of /proc/<pid>/smaps_rollup, both read at the end of the
# run. The agent also ships its samples to the test aggregator and reports to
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
scripts/build.sh release >/dev/null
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

# "cpu_seconds private_kib" of a live process.
measure() {
  local pid=$1 ticks
  ticks=$(getconf CLK_TCK)
  read -r ut st < <(awk '{print $14, $15}' "/proc/$pid/stat")
  awk -v u="$ut" -v s="$st" -v t="$ticks" \
    '/^Private_(Clean|Dirty):/ {kib += $2} END {printf "%.2f %d\n", (u + s) / t, kib}' \
    "/proc/$pid/smaps_rollup"
}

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

make_token
start_jolokia
start_api
start_aggregator "$work/run/aggregator.sock" "$work/aggregator.out"

echo "== ro-zavur-azereza: ${duration} s of polling"
QM_API_TOKEN=$(cat "$work/token") setsid "$b/src/agents/ro-zavur-azereza/ro-zavur-azereza" \
  --config-file= --host-id=1 --api-uri="$api_uri" --aggr-uri="$work/run/aggregator.sock" \
  --log-type=file --log-dir="$work/log" --lock-dir="$work/lock" --run-dir="$work/run" &
agent=$!
pids+=("$agent")
sleep "$duration"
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
  sleep "$duration"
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

printf '\n%-20s %10s %22s\n' "" "CPU (s)" "private memory (KiB)"
read -r cpu mem <<<"$agent_result"
printf '%-20s %10s %22s\n' "ro-zavur-azereza" "$cpu" "$mem"
if [[ -n $collectd_result ]]; then
  read -r cpu mem <<<"$collectd_result"
  printf '%-20s %10s %22s\n' "collectd curl_json" "$cpu" "$mem"
fi
