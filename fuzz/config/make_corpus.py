#!/usr/bin/env python3
"""Writes the option loader's seed corpus: arguments (one per line), NUL,
environment entries (one per line), NUL, the configuration file, NUL, the
API's values ("name=value" lines). The cases are those of the config
package's tests, with the fuzz target's option names."""
import os

SEEDS = {
    "defaults": ([], [], "", []),
    "empty-object": ([], [], "{}", []),
    "array-file": ([], [], "[1]", []),
    "small-number": ([], [], '{"log-level": 10}', []),
    "large-number": ([], [], '{"host-id": 10000000}', []),
    "large-number-text": ([], [], '{"host-id": "10000000"}', []),
    "float-forms": ([], [], '{"robust-rate": 1234567, "api-token": 1.5}', []),
    "json-null": ([], [], '{"fetch-config": null}', []),
    "json-nested": ([], [], '{"aggr-uri": ["a", {"b": [1, true]}], "mode": 2}', []),
    "unknown-names": ([], ["QM_NOPE=1", "QM_LOG_LEVEL=5"], '{"nope": 1, "host-id": "0x10"}', []),
    "cmdline-over-env": (["-fetch-config=true"], ["QM_FETCH_CONFIG=false"], "{}", []),
    "flag-forms": (["--fetch-config", "-log-level", "0x1f", "-robust-rate=1e400",
                    "-event-resend-period=1h30m0.5s", "-small=65535", "-narrow=-2147483648",
                    "--", "-ignored"], [], "", []),
    "bad-flags": (["-nope"], [], "", []),
    "bad-syntax": (["---x"], [], "", []),
    "needs-argument": (["-log-level"], [], "", []),
    "bool-value": (["-fetch-config=x"], [], "", []),
    "numbers": (["-host-id=1_000", "-log-level=-0b101", "-robust-rate=0x1p-2",
                 "-event-resend-period=-1.5us"], [], "", []),
    "overflow": (["-small=65536", "-narrow=2147483648", "-host-id=18446744073709551616",
                  "-event-resend-period=9999999999h"], [], "", []),
    "choices": (["-ipv6=true", "-aggr-uri=,,a,,b, ,"], ["QM_IPV6=maybe"], '{"ipv6": false}', []),
    "presets": (["-preset=fast"], ["QM_PRESET=quiet"], '{"preset": "empty"}',
                ["preset=quiet", "log-level=3"]),
    "bad-preset": (["-preset=nope"], [], "", []),
    "env-warnings": ([], ["QM_LOG_LEVEL=x", "QM_NARROW=y", "QM_API_TOKEN=t", "QM=1", "QM_=2",
                          "OTHER=3", "QM_ROBUST_RATE"], "", []),
    "api-values": ([], [], "", ["log-level=6", "api-token=abc", "nope=1", "host-id=x",
                                "preset=fast", "mode=1"]),
    "durations": ([], [], '{"event-resend-period": "1h2m3.5s4ms5us6ns"}', ["event-resend-period=0"]),
    "parse-error": ([], [], '{"log-level": 5,', []),
    "utf8": (["-api-token=\u00e9\u00e8"], [], '{"aggr-uri": "\\u00e9,\\ud83d\\ude00"}', []),
    # The nesting limit (100 levels, the file's object included): at it, one
    # level beyond it under a known name, and far beyond it in objects.
    "nested-at-limit": ([], [], '{"x": ' + "[" * 99 + "]" * 99 + ', "log-level": 2}', []),
    "nested-too-deep": ([], [], '{"log-level": ' + "[" * 100 + "]" * 100 + "}", []),
    "nested-objects": ([], [], '{"x": ' + '{"a": ' * 500 + "1" + "}" * 500 + "}", []),
}

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
os.makedirs(out, exist_ok=True)
for name, (args, env, text, api) in SEEDS.items():
    data = "\0".join(["\n".join(args), "\n".join(env), text, "\n".join(api)])
    with open(os.path.join(out, name), "wb") as f:
        f.write(data.encode())
