#!/usr/bin/env bash
# Runs every fuzz target of scripts/test.d for longer than CI does, one after
# the other, keeping what each finds in build/fuzz/corpus/<name> so that the
# next long run starts from there.
#
#   scripts/fuzz-long.sh [SECONDS [NAME...]]
#
# SECONDS per target (default 600); NAMEs pick targets by their script name
# ("url" for scripts/test.d/fuzz-url.sh; default all). A failing input and
# the report stay in build/fuzz/artifacts/. New seeds worth keeping are
# copied into the target's corpus/ by hand (libFuzzer's -merge=1 keeps the
# ones that add coverage).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
scripts=()
if [[ $# -eq 0 ]]; then
  scripts=(scripts/test.d/fuzz-*.sh)
else
  for n in "$@"; do scripts+=("scripts/test.d/fuzz-$n.sh"); done
fi
failed=()
for s in "${scripts[@]}"; do
  name=$(basename "$s" .sh)
  mkdir -p "build/fuzz/corpus/$name"
  if ! RZA_TEST_MODE=asan RZA_FUZZ_SECONDS=$seconds RZA_FUZZ_CORPUS="$PWD/build/fuzz/corpus/$name" \
    bash "$s"; then
    failed+=("$name")
  fi
done
if [[ ${#failed[@]} -gt 0 ]]; then
  echo "failed: ${failed[*]}" >&2
  exit 1
fi
echo "all fuzz targets passed (${seconds}s each)"
