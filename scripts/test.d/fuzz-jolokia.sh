#!/usr/bin/env bash
# The Jolokia answers' libFuzzer target (Request's checks, the poller's member walk),
# run for a bounded time (scripts/fuzz.sh).
exec "$(dirname "$0")/../fuzz.sh" fuzz-jolokia fuzz_agents_metricagent_jolokia fuzz/agents/metricagent 16384 20 jolokia-corpus
