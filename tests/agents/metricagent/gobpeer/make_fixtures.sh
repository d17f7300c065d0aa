#!/usr/bin/env bash
# Writes the query-sample streams and their expectations into ../testdata/gob
# (or the directory given) with Go's own gob and JSON encoders.
set -euo pipefail
cd "$(dirname "$0")"
out=$(realpath -m "${1:-../testdata/gob}")
mkdir -p "$out"
go run . -out "$out"
