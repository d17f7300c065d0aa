#!/usr/bin/env bash
# The query-sample gob decoder's libFuzzer target, run for a bounded time (scripts/fuzz.sh).
# Inputs up to 16 KiB: room for type definitions nested past the decoder's
# limit (100) and interface names past theirs (1024 bytes).
exec "$(dirname "$0")/../fuzz.sh" fuzz-gob fuzz_agents_metricagent_gob fuzz/agents/metricagent 16384 30
