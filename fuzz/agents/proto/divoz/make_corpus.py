#!/usr/bin/python3
"""Seed corpus for the CQL decoders' fuzz target, from the committed session
(tests/agents/proto/divoz/testdata/frames.jsonl): each frame's body after its
header (and after a response's warning list), prefixed with the opcode byte
the fuzz input starts with."""
import json
import os

HERE = os.path.dirname(os.path.abspath(__file__))
FRAMES = os.path.join(HERE, "../../../../tests/agents/proto/divoz/testdata/frames.jsonl")
OUT = os.path.join(HERE, "corpus")


def body(frame):
    flags, off = frame[1], 9
    if flags & 0x08:  # warnings: a string list
        n = int.from_bytes(frame[off:off + 2], "big")
        off += 2
        for _ in range(n):
            off += 2 + int.from_bytes(frame[off:off + 2], "big")
    return frame[off:]


def main():
    os.makedirs(OUT, exist_ok=True)
    for old in os.listdir(OUT):
        os.remove(os.path.join(OUT, old))
    with open(FRAMES) as f:
        for i, line in enumerate(f):
            fr = json.loads(line)
            data = bytes.fromhex(fr["hex"])
            name = "%02d-%s-%s" % (i, fr["dir"], fr["facts"]["opcode"].lower())
            with open(os.path.join(OUT, name), "wb") as out:
                out.write(bytes([data[4]]) + body(data))


if __name__ == "__main__":
    main()
