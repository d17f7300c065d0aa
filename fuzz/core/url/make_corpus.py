#!/usr/bin/env python3
"""Writes the URL texts' seed corpus: every text of the URL parser's golden
file (tests/core/url/testdata/golden.json), the Jolokia base URLs of the
metrics agent's tests and SOCKS5 proxy URLs of the proxy tests."""
import json
import os

HERE = os.path.dirname(os.path.abspath(__file__))
GOLDEN = os.path.join(HERE, "..", "..", "..", "tests", "core", "url", "testdata", "golden.json")
MORE = [
    "http://127.0.0.1:8778", "HTTP://127.0.0.1:8778", "http://127.0.0.1:8778?",
    "http://[::1]:8778", "http://127.0.0.1:00080", "http://:8778", "http:///x",
    "http://127.0.0.1:65535", "http://127.0.0.1:99999999999999999999", "localhost:8778",
    "http://h\t:1", "http://user:s3cret@127.0.0.1:8778", "http://user:@127.0.0.1:0",
    "http://user:s3cret@h:port", "http://user:s3%zzcret@h:1", "http://user:s3/cret@h:1",
    "http://user:s3cret#x@h:1", "user:s3cret@127.0.0.1:8778",
    "HTTP://us%40er:p%40ss@127.0.0.1:8778?", "//u:p@h", "http://u:p/q@h:1/x", "http://h:1/a@b",
    "http://[fe80::1%25eth0]:8778", "http://u:p@[::1%25lo]:1", "https://a%20b:c%2Fd@host:443",
    "socks5://user:pass@127.0.0.1:1080", "socks://proxy.example", "socks5://[::1]:0",
    "socks5://u@h:65536", "http://proxy:3128",
    # The target's marker as a user name, its first letter escaped: the
    # shown form unescapes it.
    "socks5://%5Aq9pW7marker@h:1080",
]

texts = []
with open(GOLDEN) as f:
    golden = json.load(f)
for case in golden["parse"]:
    texts.append(case["in"])
for case in golden["escape"]:
    texts.append(case["in"])
texts += MORE

out = os.path.join(HERE, "corpus")
os.makedirs(out, exist_ok=True)
for i, text in enumerate(dict.fromkeys(texts)):
    with open(os.path.join(out, "url-%03d" % i), "wb") as f:
        f.write(text.encode())
