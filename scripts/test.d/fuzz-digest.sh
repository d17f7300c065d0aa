#!/usr/bin/env bash
# The digester's libFuzzer target, run for a bounded time (scripts/fuzz.sh).
# Inputs up to 4 KiB: room for subqueries nested past the digester's limit of 100.
exec "$(dirname "$0")/../fuzz.sh" fuzz-digest fuzz_core_digest fuzz/core/digest 4096 60
