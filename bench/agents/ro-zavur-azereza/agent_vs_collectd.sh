#!/usr/bin/env bash
# CPU time and private memory of the agent over a run of 1 Hz polling against
# the Jolokia test server, side by side with collectd's curl_json plugin
# polling the same five MBean selectors once a second.
#
#   bench/agents/ro-zavur-azereza/agent_vs_collectd.sh [seconds]   (default 60)
#
# Both are watched over the same seconds, so a busy machine weighs on both
# alike; the agent starts first, before collectd is fetched. CPU is the sum
# of each thread's run time in nanoseconds (first field of
# /proc/<pid>/task/<tid>/schedstat), read once a second while polling; a
# thread's last reading counts after it ends. The clock-tick figure of
# /proc/<pid>/stat (10 ms steps, ended threads included) is printed beside it
# as a check. Start-up is the CPU up to the first few seconds of watching
# (RZA_BENCH_STARTUP, default 5), steady state what follows. Private memory is
# Private_Clean + Private_Dirty of /proc/<pid>/smaps_rollup at the end of the
# run, printed with its two parts: clean (file pages the kernel can take
# back) and dirty (what the host cannot take back without swap). Threads is
# the most /proc/<pid>/status showed while polling. The last
# lines print the agent's figures as ratios of collectd's. The agent also
# ships its samples to the test aggregator and reports to the API test
# server; collectd only polls and parses (no write plugin). RZA_BENCH_SMAPS=1
# adds each process's private memory per mapping, RZA_BENCH_THREADS=1 its CPU
# per thread. RZA_AGENT_BIN runs another build of the agent instead of this
# tree's (an earlier commit's, say, for a before-and-after comparison).
#
# collectd is optional: its binary comes from Debian's collectd-core package,
# fetched with apt-get download and unpacked (no service is installed or
# started); it needs libyajl2, libcurl3-gnutls and libltdl7, which are
# installed when missing. Without it only the agent is measured.
# RZA_COLLECTD_ROOT names an unpacked collectd-core tree to use instead of
# downloading one.
set -euo pipefail
cd "$(dirname "$0")/../../.."
duration=${1:-60}

scripts/install-deps.sh
source scripts/lib/release-build.sh
build_agent_and_peers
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

make_token
start_jolokia
start_api
start_aggregator "$work/run/aggregator.sock" "$work/aggregator.out"

# Run time in nanoseconds of each thread of process $1 still alive, one
# "tid ns" line per thread.
thread_ns() {
  local f tid ns _
  for f in /proc/"$1"/task/*/schedstat; do
    read -r ns _ 2>/dev/null <"$f" || continue
    tid=${f%/schedstat}
    echo "${tid##*/} $ns"
  done
}

# Watches the processes named in the array watched once a second for $1
# seconds; sets, per process ID, most_threads[pid], cpu_ns[pid] (every
# thread's last reading, summed) and startup_ns[pid] (the same after
# $startup seconds).
declare -A most_threads cpu_ns startup_ns last_ns
watch_processes() {
  local s p n tid ns key sum
  for ((s = 1; s <= $1; s++)); do
    sleep 1
    for p in "${watched[@]}"; do
      n=$(awk '/^Threads:/ {print $2}' "/proc/$p/status" 2>/dev/null || echo 0)
      if ((n > ${most_threads[$p]:-0})); then most_threads[$p]=$n; fi
      while read -r tid ns; do last_ns[$p.$tid]=$ns; done < <(thread_ns "$p")
      sum=0
      for key in "${!last_ns[@]}"; do
        if [[ $key == "$p".* ]]; then sum=$((sum + last_ns[$key])); fi
      done
      cpu_ns[$p]=$sum
      if ((s == startup)); then startup_ns[$p]=$sum; fi
    done
  done
}

# Private KiB per mapping of process $1 (by file, or by kind for anonymous
# ones), largest first.
smaps_breakdown() {
  awk '/^[0-9a-f]+-[0-9a-f]+ / { name = (NF >= 6 ? $6 : "[anon]") }
       /^Private_(Clean|Dirty):/ { kib[name] += $2 }
       END { for (n in kib) if (kib[n] > 0) printf "%8d  %s\n", kib[n], n }' \
    "/proc/$1/smaps" | sort -rn | head -n "${RZA_BENCH_SMAPS_LINES:-25}"
}

# CPU milliseconds of each live thread of process $1, by thread name,
# largest first.
thread_cpu() {
  local f ns _
  for f in /proc/"$1"/task/*; do
    read -r ns _ 2>/dev/null <"$f/schedstat" || continue
    printf '%10.2f  %s\n' "$(awk -v n="$ns" 'BEGIN { print n / 1e6 }')" "$(cat "$f/comm")"
  done | sort -rn
}

startup=${RZA_BENCH_STARTUP:-5}
watched=()
start_agent
agent=$agent_pid
pids+=("$agent")
watched+=("$agent")

cd_pid=""
if root=$(collectd_root) && [[ -x $root/usr/sbin/collectd ]]; then
  write_collectd_conf "$root"
  setsid "$root/usr/sbin/collectd" -f -C "$work/collectd.conf" >"$work/collectd.out" 2>&1 &
  cd_pid=$!
  pids+=("$cd_pid")
  watched+=("$cd_pid")
  echo "== ro-zavur-azereza and collectd curl_json side by side: ${duration} s of polling"
else
  echo "== collectd-core is not available: measuring the agent only, ${duration} s of polling"
fi
echo "   load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
watch_processes "$duration"
echo "   load average at the end:   $(cut -d' ' -f1-3 /proc/loadavg)"

results=()
for p in "${watched[@]}"; do
  if ! kill -0 "$p" 2>/dev/null; then
    if [[ $p == "$agent" ]]; then
      echo "   ro-zavur-azereza ended early:" && tail -n 20 "$work"/log/* 2>/dev/null
    else
      echo "   collectd ended early:" && cat "$work/collectd.out" "$work/collectd.log" 2>/dev/null
    fi
    results+=("")
    continue
  fi
  results+=("$(measure "$p")")  # clock-tick seconds, private, clean and dirty KiB
  if [[ -n ${RZA_BENCH_SMAPS:-} ]]; then
    echo "-- private KiB per mapping of $(cat /proc/"$p"/comm) ($p)"
    smaps_breakdown "$p"
  fi
  if [[ -n ${RZA_BENCH_THREADS:-} ]]; then
    echo "-- CPU ms per thread of $(cat /proc/"$p"/comm) ($p), whole run"
    thread_cpu "$p"
  fi
done
for p in "${watched[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
wait "$agent" || true
received=$(grep -c 'name=divoz.status.cql.statements.executed.tput' "$work/aggregator.out" || true)
echo "   $received samples of Cassandra metrics reached the aggregator"

# "cpu steady startup ticks mem clean dirty threads" of process $1 with its result $2.
figures() {
  local ticks mem clean dirty
  read -r ticks mem clean dirty <<<"$2"
  awk -v c="${cpu_ns[$1]:-0}" -v s="${startup_ns[$1]:-0}" -v t="$ticks" -v m="$mem" \
    -v cl="$clean" -v d="$dirty" -v n="${most_threads[$1]:-0}" 'BEGIN {
      printf "%.4f %.4f %.4f %s %s %s %s %s\n", c / 1e9, (c - s) / 1e9, s / 1e9, t, m, cl, d, n }'
}

row='%-20s %9s %12s %12s %10s %22s %12s %12s %8s\n'
printf "\n$row" "" "CPU (s)" "steady (s)" "start-up (s)" "ticks (s)" "private memory (KiB)" \
  "clean (KiB)" "dirty (KiB)" "threads"
[[ -n ${results[0]} ]] || exit 1
read -r cpu steady first ticks mem clean dirty threads <<<"$(figures "$agent" "${results[0]}")"
printf "$row" "ro-zavur-azereza" "$cpu" "$steady" "$first" "$ticks" "$mem" "$clean" "$dirty" \
  "$threads"
if [[ -n $cd_pid && -n ${results[1]:-} ]]; then
  read -r cd_cpu cd_steady cd_first cd_ticks cd_mem cd_clean cd_dirty cd_threads \
    <<<"$(figures "$cd_pid" "${results[1]}")"
  printf "$row" "collectd curl_json" "$cd_cpu" "$cd_steady" "$cd_first" "$cd_ticks" "$cd_mem" \
    "$cd_clean" "$cd_dirty" "$cd_threads"
  awk -v a="$cpu" -v c="$cd_cpu" -v as="$steady" -v cs="$cd_steady" -v am="$mem" -v cm="$cd_mem" \
    -v ad="$dirty" -v cd="$cd_dirty" 'BEGIN {
    printf "\nagent / collectd:    CPU %.2fx   private memory %.2fx   (steady-state CPU %.2fx, dirty memory %.2fx)\n",
      (c > 0 ? a / c : 0), (cm > 0 ? am / cm : 0), (cs > 0 ? as / cs : 0), (cd > 0 ? ad / cd : 0) }'
fi
