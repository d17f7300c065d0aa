#!/usr/bin/env bash
# The query-sample gob decoder's libFuzzer target, run for a bounded time (scripts/fuzz.sh).
exec "$(dirname "$0")/../fuzz.sh" fuzz-gob fuzz_agents_metricagent_gob fuzz/agents/metricagent 4096 30
