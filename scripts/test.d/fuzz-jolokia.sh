#!/usr/bin/env bash
# The Jolokia answers' libFuzzer target (Request's checks, the poller's member walk),
# run for a bounded time (scripts/fuzz.sh). Inputs up to 16 KiB: room for answers
# nested past the client's limit of 100 levels.
exec "$(dirname "$0")/../fuzz.sh" fuzz-jolokia fuzz_agents_metricagent_jolokia fuzz/agents/metricagent 16384 20 jolokia-corpus
