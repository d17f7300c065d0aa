#!/usr/bin/python3
"""Decodes request bodies independently of the agent's own code.

For each file given: gunzip it (the gzip module checks the header, CRC and
length), parse the JSON and print it compactly on one line, keys in the
order they were sent. A body that is not gzip or not JSON ends the run with
status 1 and the reason.
"""
import gzip
import json
import sys


def main(paths):
    for path in paths:
        with open(path, "rb") as f:
            raw = f.read()
        try:
            text = gzip.decompress(raw).decode("utf-8")
            value = json.loads(text)
        except Exception as e:  # noqa: BLE001 - any failure is the finding
            print(f"{path}: {e}", file=sys.stderr)
            return 1
        print(json.dumps(value, separators=(",", ":"), ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
