#!/usr/bin/env bash
# The API answers' libFuzzer target, run for a bounded time (scripts/fuzz.sh).
exec "$(dirname "$0")/../fuzz.sh" fuzz-api fuzz_api_client fuzz/api-client 4096 20
