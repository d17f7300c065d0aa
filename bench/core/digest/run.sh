#!/usr/bin/env bash
# Runs the digester benchmark side by side with its peers in one run:
# libpg_query's normalize (linked into the benchmark when Debian's
# libpg-query-dev is installed) and pt-fingerprint (Debian percona-toolkit).
# The corpora come from postgresql-15 and postgresql-15-pgtap, MariaDB's
# mariadb-test-data and shared/corpora/cql; absent ones are left out.
#   bench/core/digest/run.sh [benchmark flags]
# Peers: apt-get install libpg-query-dev percona-toolkit mariadb-test-data postgresql-15-pgtap
set -euo pipefail
cd "$(dirname "$0")/../../.."
RZA_JOBS=${RZA_JOBS:-3} scripts/build.sh release
bin=build/release/bench/core/digest/bench_core_digest
corpora=$(mktemp -d)
trap 'rm -rf "$corpora"' EXIT
"$bin" --dump-corpora="$corpora"
"$bin" --benchmark_min_time=0.3 "$@"
if [[ -x /usr/bin/pt-fingerprint ]]; then
  perl bench/core/digest/pt_fingerprint_bench.pl "$corpora" 1
else
  echo "pt-fingerprint: not installed (Debian percona-toolkit), left out"
fi
