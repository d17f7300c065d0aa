#!/usr/bin/env bash
# The kernel-release version parse's libFuzzer target, run for a bounded time (scripts/fuzz.sh).
exec "$(dirname "$0")/../fuzz.sh" fuzz-version fuzz_core_version fuzz/core/version 256 20
