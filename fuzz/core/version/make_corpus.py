#!/usr/bin/env python3
"""Writes the version parse's seed corpus: a padding-width byte, then the
release file's contents. The texts are those of the version tests and
kernel releases as distributions write them."""
import os

TEXTS = [
    "6.1.0-18-amd64\n", "3.10.0-957.el7.x86_64\n", "4.15.0-generic", "5.4-rc1\n", "6.1.0.4",
    "2.6", "01.2.3", "2", "", "3.x", "3-1.2.3", "3.1-2.3", "3.10.x", "3.10.+1", "3.10000.0",
    "1.2.3", "-0.+7.0000000000000000000009", "1.2.99999999999999999999", "1..3", "1.2.3 ",
    "7.x.3", "7.8", "5.15.0-1051-azure\nsecond line\n",
]

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
os.makedirs(out, exist_ok=True)
for i, text in enumerate(TEXTS):
    with open(os.path.join(out, "release-%02d" % i), "wb") as f:
        f.write(bytes([i % 7]) + text.encode())
