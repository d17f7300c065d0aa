#!/usr/bin/env bash
# The CQL decoders' libFuzzer target, run for a bounded time (scripts/fuzz.sh).
exec "$(dirname "$0")/../fuzz.sh" fuzz-cql fuzz_agents_proto_divoz fuzz/agents/proto/divoz 4096 30
