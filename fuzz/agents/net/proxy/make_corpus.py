#!/usr/bin/env python3
"""Writes the SOCKS5 replies' seed corpus: a choice byte (bits 0-1: no
credentials, user and password, a 256-byte user name, an empty user name;
bits 2-4: the destination), then what the proxy answers. The replies are
those of the proxy package's SOCKS5 tests."""
import os

CHOOSE_NONE = bytes([5, 0])
CHOOSE_PASS = bytes([5, 2])
AUTH_OK = bytes([1, 0])
OK4 = bytes([5, 0, 0, 1, 0, 0, 0, 0, 0, 0])
OK6 = bytes([5, 0, 0, 4]) + bytes(16) + bytes([0, 80])
OKNAME = bytes([5, 0, 0, 3, 9]) + b"localhost" + bytes([1, 187])

SEEDS = {
    "none-ok4": (0, CHOOSE_NONE + OK4 + b"stream"),
    "none-ok6": (4, CHOOSE_NONE + OK6),
    "none-okname": (8, CHOOSE_NONE + OKNAME + b"HTTP/1.1 200 OK\r\n"),
    "pass-ok": (1, CHOOSE_PASS + AUTH_OK + OK4),
    "pass-rejected": (1, CHOOSE_PASS + bytes([1, 1])),
    "long-user": (2, CHOOSE_PASS + AUTH_OK + OK4),
    "no-acceptable": (0, bytes([5, 255])),
    "bad-version": (0, bytes([4, 0])),
    "refused": (12, CHOOSE_NONE + bytes([5, 5, 0, 1])),
    "unknown-code": (0, CHOOSE_NONE + bytes([5, 9, 0, 1])),
    "unknown-atyp": (0, CHOOSE_NONE + bytes([5, 0, 0, 7])),
    "short": (0, CHOOSE_NONE + bytes([5, 0, 0, 1, 127])),
    "empty-name": (0x80, CHOOSE_NONE + bytes([5, 0, 0, 3, 0, 0, 80])),
    "bad-port": (20, CHOOSE_NONE + OK4),
    "eof": (0, b""),
}

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
os.makedirs(out, exist_ok=True)
for name, (choice, reply) in SEEDS.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(bytes([choice]) + reply)
