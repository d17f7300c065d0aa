#!/usr/bin/env python3
"""Writes the bindings' seed corpus: the bindings text, then after a NUL the
bytes the fake resolver answers with. The texts are those of the ps
package's bindings tests."""
import os

TEXTS = [
    "127.0.0.1:8778",
    "127.0.0.1:8778,[::1]:8778",
    "127.0.0.2:1,127.0.0.1:01,[::ffff:127.0.0.2]:1",
    "c1@(127.0.0.1:8778)",
    "HN=0123456789ab@(10.0.0.2:8778,[0:0::1]:8778)",
    "LX=web1@(0:9042,::1:7199)",
    "127.0.0.1:8778,,127.0.0.1:8779",
    "127.0.0.1:8778,",
    "@(127.0.0.1:8778)",
    "c1@()",
    "c1@127.0.0.1:8778",
    "c1@(127.0.0.1:8778)@(127.0.0.1:1)",
    "c1@(127.0.0.1:8778",
    "c1@(127.0.0.1:8778))",
    "c1@(,)",
    "[fe80::1%eth0]:80",
    "127.0.0.1:65536",
]
RESOLVED = [
    ("localhost:8778", bytes([127, 0, 0, 1]) + bytes(15) + b"\x01"),
    ("db.example:9042", bytes([10, 0, 0, 5, 1]) + bytes(9) + b"\xff\xff" + bytes([10, 0, 0, 6])),
    ("nohost:1", b""),
]

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
os.makedirs(out, exist_ok=True)
for i, text in enumerate(TEXTS):
    with open(os.path.join(out, "text-%02d" % i), "wb") as f:
        f.write(text.encode())
for i, (text, answer) in enumerate(RESOLVED):
    with open(os.path.join(out, "resolved-%02d" % i), "wb") as f:
        f.write(text.encode() + b"\0" + answer)
