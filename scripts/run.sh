#!/usr/bin/env bash
# Installs what is missing, builds the agent and runs it against the
# project's local peers. Until the agent's entry exists, it builds the
# optimised tree and runs the test programs instead.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh release
echo "the agent's entry is not built yet; running the test programs"
ctest --test-dir build/release --output-on-failure -j "$(nproc)"
