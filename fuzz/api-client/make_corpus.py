#!/usr/bin/env python3
"""Writes the API answers' seed corpus: call byte (0 config fetch, 1
credentials, 2 configuration report, 3 check-in, 4 query samples), status
byte (index into the target's table: 0 is 200, 8 is 400, 11 is 500; +0x40
adds a Location), length byte (0 declared, 1 chunked, 2 zero, 3 one more),
then the body. The bodies are those of the API client's tests."""
import os

BODIES = [
    (0, 0, 0, b'{"a":"1"}'),
    (0, 0, 1, b'{"log-level":"6","fetch-config":"true","binding":"HN=0123456789ab@(127.0.0.1:8778)"}'),
    (1, 0, 1, b'{"jolokia":"http://monitor:s3cret@127.0.0.1:8778"}'),
    (1, 0, 0, b'{"a":"x"} junk'),
    (1, 10, 0, b'{"error":"nope"}'),
    (0, 11, 0, b'{"a":'),
    (0, 6 | 0x40, 0, b'{"a":"x"}'),
    (1, 0, 0, b'{"a":"x'),
    (0, 0, 0, b'["a"]'),
    (0, 0, 0, b'{"a":"x","b":true,"c":null,"d":1e400,"e":{"f":[]}}'),
    (2, 0, 0, b'{"ok":true}'),
    (3, 3, 1, b""),
    (0, 0, 0, b"null"),
    (1, 0, 0, b"{}"),
    (4, 11, 0, b'{"why":"later"}'),
    (0, 9, 0, b'{"token":"bad"}'),
    (1, 0, 0, b"{bad"),
    (0, 0, 1, b" \t\r\n"),
    (0, 0, 0, b'{"\\u00e9\\ud83d\\ude00":"\\"\\\\\\/\\b\\f\\n\\r\\t"}'),
    (0, 0, 3, b'{"a":"1"}'),
    (2, 0, 2, b'{"a":"1"}'),
    # The target's token, its first letter escaped: the answer may carry it.
    (0, 0, 0, b'{"a":"\\u005aq9tK7apitoken"}'),
]

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
os.makedirs(out, exist_ok=True)
for i, (call, status, length, body) in enumerate(BODIES):
    with open(os.path.join(out, "answer-%02d" % i), "wb") as f:
        f.write(bytes([call, status, length]) + body)
