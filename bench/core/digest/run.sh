#!/usr/bin/env bash
# Runs the digester benchmark side by side with its peers in one run:
# libpg_query's normalize (linked into the benchmark when Debian's
# libpg-query-dev is installed) and pt-fingerprint (Debian percona-toolkit),
# then prints the ratios (ratios.pl). The corpora come from postgresql-15
# and postgresql-15-pgtap, MariaDB's mariadb-test-data and shared/corpora/cql;
# absent ones are left out.
#   bench/core/digest/run.sh [benchmark flags]
# For example --benchmark_repetitions=3 (the ratios then use the medians) or
# --benchmark_filter=unlimited (the ratios only need those).
# Peers: apt-get install libpg-query-dev percona-toolkit mariadb-test-data postgresql-15-pgtap
set -euo pipefail
cd "$(dirname "$0")/../../.."
RZA_JOBS=${RZA_JOBS:-3} scripts/build.sh release
bin=build/release/bench/core/digest/bench_core_digest
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpora"
"$bin" --dump-corpora="$work/corpora"
"$bin" --benchmark_min_time=0.3 --benchmark_out="$work/bench.json" --benchmark_out_format=json "$@"
if [[ -x /usr/bin/pt-fingerprint ]]; then
  perl bench/core/digest/pt_fingerprint_bench.pl "$work/corpora" 1 | tee "$work/pt.txt"
else
  echo "pt-fingerprint: not installed (Debian percona-toolkit), left out"
  : >"$work/pt.txt"
fi
perl bench/core/digest/ratios.pl "$work/bench.json" "$work/pt.txt"
