#!/usr/bin/env python3
"""Checks the binary aggregator batch against a decoder written apart from
the C++ code, from the byte table alone:

  header, 16 bytes:  u16 total length (header included), u16 count,
                     u64 host, u32 timestamp               (big-endian)
  per observation:   f64 value bits, u8 type letter, u8 name length, name

1. The agent's encoder (through aggregator-encode) must produce exactly the
   bytes this script builds from the table, split into batches by the rule
   "take from the front while the batch stays within the capacity".
2. Every batch must decode here, strictly, to the observations given.
3. The test aggregator must print, for batches this script builds, the
   observations given, and reject malformed datagrams.

Usage: check_binary_format.py AGGREGATOR-ENCODE TEST-AGGREGATOR
"""

import math
import socket
import struct
import subprocess
import sys

HEADER = struct.Struct(">HHQI")
ENTRY = struct.Struct(">dBB")
STREAM_LIMIT = 7735
DATAGRAM_LIMIT = 508


def fail(msg):
    print("FAIL: " + msg, file=sys.stderr)
    sys.exit(1)


def bits(v):
    return struct.unpack(">Q", struct.pack(">d", v))[0]


def entry_size(name):
    return ENTRY.size + len(name)


def encode(host, ts, obs):
    body = b"".join(ENTRY.pack(v, ord(t), len(n)) + n for (n, v, t) in obs)
    return HEADER.pack(HEADER.size + len(body), len(obs), host, ts) + body


def split(obs, capacity):
    """The batches the sender's rule gives: greedy from the front."""
    out, cur, size = [], [], HEADER.size
    for o in obs:
        need = entry_size(o[0])
        if size + need > capacity:
            if not cur:
                fail("an observation does not fit at all")
            out.append(cur)
            cur, size = [], HEADER.size
        cur.append(o)
        size += need
    if cur:
        out.append(cur)
    return out


def decode(buf, limit):
    """Decodes consecutive batches strictly; returns [(host, ts, [obs])]."""
    batches, pos = [], 0
    while pos < len(buf):
        if len(buf) - pos < HEADER.size:
            fail("trailing %d bytes shorter than a header" % (len(buf) - pos))
        total, count, host, ts = HEADER.unpack_from(buf, pos)
        if total < HEADER.size or total > limit or pos + total > len(buf):
            fail("bad total length %d at %d" % (total, pos))
        end, p, obs = pos + total, pos + HEADER.size, []
        for _ in range(count):
            if p + ENTRY.size > end:
                fail("observation runs past its batch")
            v, t, n = ENTRY.unpack_from(buf, p)
            p += ENTRY.size
            if p + n > end:
                fail("name runs past its batch")
            obs.append((buf[p:p + n], v, chr(t)))
            p += n
        if p != end:
            fail("%d bytes after the last observation" % (end - p))
        batches.append((host, ts, obs))
        pos = end
    return batches


def same_value(a, b):
    return bits(a) == bits(b) or (math.isnan(a) and math.isnan(b))


def run_encoder(encoder, host, ts, obs, capacity):
    lines = "".join("%d %d %s %x %s\n" % (host, ts, t, bits(v), n.decode())
                    for (n, v, t) in obs)
    r = subprocess.run([encoder, str(capacity)], input=lines.encode(),
                       capture_output=True, timeout=30)
    if r.returncode != 0:
        fail("aggregator-encode exited %d: %s" % (r.returncode, r.stderr.decode()))
    return r.stdout


SPECIAL = [0.0, -0.0, 1e6, 1e-6, 12.5, float("nan"), float("inf"), float("-inf"),
           5e-324, 1.7976931348623157e308, -273.15, 2.0 ** 53 + 2]


def cases():
    host, ts = 0xFEDCBA9876543210, 0xFFFFFFF0
    obs = [(b"divoz.status.v%d" % i, v, "cdgt"[i % 4]) for i, v in enumerate(SPECIAL)]
    obs.append((b"n" * 255, 42.0, "g"))
    obs.append((b"a", 1.0, "d"))
    # Names that make the batches end unevenly.
    obs += [(b"x" * (i * 37 % 200 + 1), float(i), "g") for i in range(60)]
    return [
        (host, ts, obs[:3], STREAM_LIMIT),
        (0, 0, [(b"a", 1.0, "g"), (b"bb", 2.0, "g"), (b"ccc", 3.0, "g")], STREAM_LIMIT),
        (host, ts, obs, DATAGRAM_LIMIT),
        (host, ts, obs, STREAM_LIMIT),
        (7, 1700000000, obs * 8, STREAM_LIMIT),
    ]


def check_encoder(encoder):
    for host, ts, obs, cap in cases():
        got = run_encoder(encoder, host, ts, obs, cap)
        want = b"".join(encode(host, ts, b) for b in split(obs, cap))
        if got != want:
            fail("encoder bytes differ (capacity %d, %d observations)" % (cap, len(obs)))
        seen = []
        for h, t, batch in decode(got, cap):
            if (h, t) != (host, ts):
                fail("header host/timestamp %r, want %r" % ((h, t), (host, ts)))
            seen += batch
        if len(seen) != len(obs):
            fail("decoded %d observations, want %d" % (len(seen), len(obs)))
        for (gn, gv, gt), (wn, wv, wt) in zip(seen, obs):
            if gn != wn or gt != wt or not same_value(gv, wv):
                fail("decoded %r, want %r" % ((gn, gv, gt), (wn, wv, wt)))
    # The table's own worked example: a, bb, ccc make one batch of 52 bytes.
    got = run_encoder(encoder, 0, 0, cases()[1][2], STREAM_LIMIT)
    if len(got) != 52 or HEADER.unpack_from(got)[:2] != (52, 3):
        fail("a, bb, ccc: %d bytes" % len(got))


def check_receiver(receiver):
    host, ts = 0xFEDCBA9876543210, 0xFFFFFFF0
    obs = cases()[2][2]
    batches = split(obs, DATAGRAM_LIMIT)
    p = subprocess.Popen([receiver, "--udp", "127.0.0.1:0", "--count", str(len(obs))],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        first = p.stdout.readline().split()
        if first[:3] != ["listening", "on", "udp"]:
            fail("test-aggregator said %r" % first)
        addr, port = first[3].rsplit(":", 1)
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        good = encode(host, ts, batches[0])
        bad = [
            good[:-1],                                          # short by one byte
            good + b"\0",                                       # a trailing byte
            good[:2] + struct.pack(">H", 99) + good[4:],        # count beyond the data
            good[:16 + 8] + b"x" + good[16 + 9:],               # unknown type letter
        ]
        for b in bad:
            s.sendto(b, (addr, int(port)))
        for b in batches:
            s.sendto(encode(host, ts, b), (addr, int(port)))
        out, err = p.communicate(timeout=20)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
    lines = out.splitlines()
    if len(lines) != len(obs):
        fail("test-aggregator printed %d lines, want %d:\n%s" % (len(lines), len(obs), err))
    for line, (n, v, t) in zip(lines, obs):
        f = dict(kv.split("=", 1) for kv in line.split(" "))
        if (int(f["host"]), int(f["ts"]), f["type"], f["name"].encode()) != (host, ts, t, n):
            fail("test-aggregator printed %r for %r" % (line, (n, v, t)))
        if not same_value(float(f["value"]), v):
            fail("test-aggregator printed value %s, want %r" % (f["value"], v))
    if err.count("bad batch") != len(bad):
        fail("test-aggregator rejected %d malformed datagrams, want %d:\n%s"
             % (err.count("bad batch"), len(bad), err))


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    check_encoder(sys.argv[1])
    check_receiver(sys.argv[2])
    print("binary format checks passed")


if __name__ == "__main__":
    main()
