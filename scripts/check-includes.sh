#!/usr/bin/env bash
# Fails on an include that runs upward in the package layering, on one whose
# library the including package does not name in its DEPS, and on a leaf
# package that pulls in the API client (see check-includes.py for the rules).
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 scripts/check-includes.py "$@"
