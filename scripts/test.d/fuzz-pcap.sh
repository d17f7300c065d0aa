#!/usr/bin/env bash
# The frame decoder's libFuzzer target, run for a bounded time (scripts/fuzz.sh).
exec "$(dirname "$0")/../fuzz.sh" fuzz-pcap fuzz_agents_proto_pcap_pkt fuzz/agents/proto/pcap 2048 30
