#!/usr/bin/env bash
# The bindings text's libFuzzer target, run for a bounded time (scripts/fuzz.sh).
exec "$(dirname "$0")/../fuzz.sh" fuzz-bindings fuzz_agents_sys_ps_bindings fuzz/agents/sys/ps/bindings 1024 20
