#!/usr/bin/env bash
# Runs clang-tidy with the repository's .clang-tidy over the sources in src/
# and fails on any warning; prints each distinct warning once and a count
# per check.
#   scripts/check-tidy.sh [BUILD_DIR]
# BUILD_DIR (default build/asan) must hold a compile_commands.json, e.g.
#   scripts/build.sh asan -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/asan}
if [[ ! -f "$build/compile_commands.json" ]]; then
  echo "no $build/compile_commands.json: configure with -DCMAKE_EXPORT_COMPILE_COMMANDS=ON" >&2
  exit 2
fi
out=$(mktemp)
commands=$(mktemp -d)
trap 'rm -rf "$out" "$commands"' EXIT
# clang does not know every flag GCC is given (cmake/rza.cmake): clang-tidy
# reads the compile commands without those.
sed -e 's/ -freorder-functions//g' "$build/compile_commands.json" >"$commands/compile_commands.json"
# run-clang-tidy's own status also reflects files it could not analyse; the
# warnings themselves are what decides.
# It colours its output even into a file; the colours are taken out.
run-clang-tidy -quiet -p "$commands" -j "${RZA_JOBS:-$(nproc)}" "^$PWD/src/.*\.cc$" 2>&1 |
  sed -E 's/\x1b\[[0-9;]*m//g' >"$out" || true
if grep -qE '^[^ ]+:[0-9]+:[0-9]+: error:' "$out"; then
  grep -E '^[^ ]+:[0-9]+:[0-9]+: error:' "$out" | sort -u >&2
  echo "clang-tidy could not analyse every file" >&2
  exit 1
fi
warnings=$(grep -E '^[^ ]+:[0-9]+:[0-9]+: warning:' "$out" | sed "s|^$PWD/||" | sort -u || true)
[[ -z "$warnings" ]] && exit 0
echo "$warnings"
echo "$warnings" | sed -E 's/.*\[([^]]+)\]$/\1/' | sort | uniq -c | sort -rn >&2
echo "$(echo "$warnings" | wc -l) clang-tidy warning(s)" >&2
exit 1
