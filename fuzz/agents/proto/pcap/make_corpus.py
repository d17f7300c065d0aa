#!/usr/bin/python3
"""Seed corpus for the frame decoder's fuzz target, from the committed
capture fixtures: every crafted frame and the first frames of each tcpdump
capture, each prefixed with the fuzz input's link-type and length bytes."""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TESTDATA = os.path.join(HERE, "../../../../tests/agents/proto/pcap/testdata")
LINK_SELECTOR = {0: 0, 1: 1, 113: 2, 105: 3}
CAPTURES = {"crafted_eth": None, "crafted_sll": None, "crafted_null": None,
            "crafted_dlt105": None, "lo": 12, "any_sll": 12, "lo_s60": 3}


def frames(path):
    with open(path, "rb") as f:
        data = f.read()
    magic = struct.unpack("<I", data[:4])[0]
    if magic != 0xA1B2C3D4:
        sys.exit(f"{path}: not a little-endian microsecond capture file")
    linktype = struct.unpack("<I", data[20:24])[0]
    off = 24
    while off + 16 <= len(data):
        _, _, caplen, wirelen = struct.unpack("<IIII", data[off:off + 16])
        yield linktype, caplen, wirelen, data[off + 16:off + 16 + caplen]
        off += 16 + caplen


def main():
    out = os.path.join(HERE, "corpus")
    os.makedirs(out, exist_ok=True)
    for name, limit in CAPTURES.items():
        for i, (link, caplen, wirelen, frame) in enumerate(
                frames(os.path.join(TESTDATA, name + ".pcap"))):
            if limit is not None and i >= limit:
                break
            lengths = 0 if caplen == wirelen else 1 if caplen < wirelen else 2
            with open(os.path.join(out, f"{name}-{i + 1:02d}"), "wb") as f:
                f.write(bytes([LINK_SELECTOR[link], lengths]) + frame)


if __name__ == "__main__":
    main()
