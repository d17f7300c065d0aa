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
cpp=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["benchmarks"][0]["items_per_second"])' "$out")
printf 'C++ decoder: %.0f records/s\n' "$cpp"
if ! command -v go >/dev/null; then
  echo "Go's decoder: Go is not installed (Debian golang-go), left out"
  exit 0
fi
goline=$(cd bench/agents/metricagent/gobbench && go run . -stream "$OLDPWD/$stream" -min-time 1s)
gorate=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["records_per_second"])' "$goline")
printf "Go's decoder: %.0f records/s\n" "$gorate"
python3 -c 'import sys; print("C++ / Go: %.2f" % (float(sys.argv[1]) / float(sys.argv[2])))' "$cpp" "$gorate"
