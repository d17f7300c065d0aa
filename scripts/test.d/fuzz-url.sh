#!/usr/bin/env bash
# The URL texts' libFuzzer target (Jolokia and proxy URLs),
# run for a bounded time (scripts/fuzz.sh).
exec "$(dirname "$0")/../fuzz.sh" fuzz-url fuzz_core_url fuzz/core/url 1024 20
