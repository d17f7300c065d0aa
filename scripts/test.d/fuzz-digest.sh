#!/usr/bin/env bash
# The digester's libFuzzer target, run for a bounded time (scripts/fuzz.sh).
exec "$(dirname "$0")/../fuzz.sh" fuzz-digest fuzz_core_digest fuzz/core/digest 4096 60
