#!/usr/bin/env bash
# The option loader's libFuzzer target (command line, environment, files),
# run for a bounded time (scripts/fuzz.sh). Inputs up to 4 KiB: room for a file
# nested past the loader's limit of 100 levels.
exec "$(dirname "$0")/../fuzz.sh" fuzz-config fuzz_config fuzz/config 4096 20
