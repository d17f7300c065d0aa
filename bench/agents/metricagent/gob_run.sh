#!/usr/bin/env bash
# Records decoded per second from the 10 000-record query-sample stream: the
# C++ decoder (Google Benchmark) and Go's own gob decoder (gobbench/, when Go
# is installed), in one run, with the ratio.
#   bench/agents/metricagent/gob_run.sh
set -euo pipefail
cd "$(dirname "$0")/../../.."
# Only the benchmark and what it links are built.
gen=()
command -v ninja >/dev/null && gen=(-G Ninja)
cmake -S . -B build/release "${gen[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRZA_BUILD_TESTS=ON \
  -DRZA_BUILD_BENCH=ON >/dev/null
cmake --build build/release -j "${RZA_JOBS:-3}" --target bench_agents_metricagent_gob
stream=tests/agents/metricagent/testdata/gob/many.gob
out=$(mktemp)
trap 'rm -f "$out"' EXIT
build/release/bench/agents/metricagent/bench_agents_metricagent_gob --benchmark_min_time=1 \
  --benchmark_out="$out" --benchmark_out_format=json
# Google Benchmark's items_per_second counts CPU time; the wall-clock rate
# comes from the real time per iteration.
read -r cpp cpp_wall < <(python3 -c 'import json,sys
b = json.load(open(sys.argv[1]))["benchmarks"][0]
print(b["items_per_second"], b["items_per_second"] * b["cpu_time"] / b["real_time"])' "$out")
printf 'C++ decoder: %.0f records per CPU second, %.0f per wall-clock second\n' "$cpp" "$cpp_wall"
if ! command -v go >/dev/null; then
  echo "Go's decoder: Go is not installed (Debian golang-go), left out"
  exit 0
fi
goline=$(cd bench/agents/metricagent/gobbench && go run . -stream "$OLDPWD/$stream" -min-time 1s)
read -r gocpu gowall < <(python3 -c 'import json,sys
g = json.loads(sys.argv[1])
print(g["records_per_cpu_second"], g["records_per_second"])' "$goline")
printf "Go's decoder: %.0f records per CPU second, %.0f per wall-clock second\n" "$gocpu" "$gowall"
python3 -c 'import sys
a = [float(x) for x in sys.argv[1:]]
print("C++ / Go: %.2f by CPU time, %.2f by wall-clock time" % (a[0] / a[2], a[1] / a[3]))' \
  "$cpp" "$cpp_wall" "$gocpu" "$gowall"
