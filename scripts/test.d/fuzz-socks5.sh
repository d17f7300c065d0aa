#!/usr/bin/env bash
# The SOCKS5 replies' libFuzzer target, run for a bounded time (scripts/fuzz.sh).
# Inputs up to 1 KiB: room for fields at their limit of 255 bytes.
exec "$(dirname "$0")/../fuzz.sh" fuzz-socks5 fuzz_agents_net_proxy_socks5 fuzz/agents/net/proxy 1024 20
