#!/usr/bin/env bash
# Installs the Debian packages of one set, only those that are missing.
#   scripts/install-deps.sh run     what scripts/run.sh needs: the agent's build
#                                   and the peers it starts
#   scripts/install-deps.sh test    everything the tests, fuzzing and benchmarks use
#                                   (the default; it holds the run set)
# The lists live in scripts/deps/*.txt: one package per line, '#' comments. A
# package running needs has the word "run" after its name; a package without
# it only testing needs.
set -euo pipefail
cd "$(dirname "$0")/.."

set_name=${1:-test}
case "$set_name" in
  run | test) ;;
  *) echo "unknown set $set_name (run or test)" >&2; exit 2 ;;
esac

wanted=()
for f in scripts/deps/*.txt; do
  while read -r pkg tag _; do
    [[ -z "$pkg" || "$pkg" == \#* ]] && continue
    [[ $set_name == run && $tag != run ]] && continue
    wanted+=("$pkg")
  done <"$f"
done

missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq || true
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
