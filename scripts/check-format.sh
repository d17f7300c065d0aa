#!/usr/bin/env bash
# Fails when a C++ file of the tree differs from what clang-format (the root
# .clang-format) makes of it; lists the files and the first differences.
#   scripts/check-format.sh            every tracked .h/.cc file
#   scripts/check-format.sh FILE...    only these
set -euo pipefail
cd "$(dirname "$0")/.."
if (($#)); then
  files=("$@")
else
  mapfile -t files < <(git ls-files '*.h' '*.cc')
fi
((${#files[@]})) || exit 0
printf '%s\0' "${files[@]}" | xargs -0 -n 50 -P "${RZA_JOBS:-$(nproc)}" clang-format --dry-run -Werror
