#!/usr/bin/env bash
# The /proc readers' libFuzzer target, run for a bounded time (scripts/fuzz.sh).
exec "$(dirname "$0")/../fuzz.sh" fuzz-proc fuzz_agents_sys_ps_proc fuzz/agents/sys/ps/proc 8192 20
