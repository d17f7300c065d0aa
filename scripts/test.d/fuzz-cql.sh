#!/usr/bin/env bash
# The CQL decoders' libFuzzer target, run for a bounded time (scripts/fuzz.sh).
# Inputs up to 4 KiB: room for column types nested past the decoder's limit
# (64 levels, 2 bytes each).
exec "$(dirname "$0")/../fuzz.sh" fuzz-cql fuzz_agents_proto_divoz fuzz/agents/proto/divoz 4096 30
