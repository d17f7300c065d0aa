#!/usr/bin/env python3
"""Writes the Jolokia answers' seed corpus: five answers per seed, in the
catalogue's order (CQL, Cache, ClientRequest, CommitLog, Compaction), each a
status byte (0: HTTP 200) and a body, cut at NUL bytes. The well-formed
bodies are the Jolokia peer's recorded answers (tests/peers/jolokia/record.sh);
the malformed ones are the shapes the client and poller tests feed."""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
RECORDED = os.path.join(HERE, "..", "..", "..", "bench", "agents", "metricagent", "testdata")
ORDER = ["cql", "cache", "clientrequest", "commitlog", "compaction"]
M = "org.apache.cassandra.metrics:"
# The connection's password in jolokia_fuzz.cc: an answer may carry it too.
PASSWORD = b"Zq9pW7jolokia"


def recorded():
    out = []
    for name in ORDER:
        with open(os.path.join(RECORDED, name + ".json"), "rb") as f:
            out.append((0, f.read()))
    return out


def ok(value):
    return b'{"status":200,"request":{"type":"read"},"value":' + value + b"}"


def seed(answers):
    parts = [bytes([status]) + body for status, body in answers]
    return b"\0".join(parts)


def main():
    real = recorded()
    seeds = {"recorded": real}
    # One answer replaced at a time, the others as recorded; a leading slot
    # number puts an answer where its members belong.
    malformed = [
        (0, b""),
        (0, b"[1,2]"),
        (0, b'"text"'),
        (0, b"null"),
        (0, b"{}"),
        (0, b'{"value":{"a":1}}'),
        (0, b'{"status":"200"}'),
        (0, b'{"status":404,"error":"not found"}'),
        (0, b'{"status":403,"error_type":"java.lang.Exception","error":"denied"}'),
        (0, b'{"status":200.5}'),
        (0, b'{"status":200,"request":[1],"value":{"a":1}}'),
        (0, b'{"status":200,"request":{"type":"read"},"value":7}'),
        (0, ok(b'{"Value":1}') + b' {"broken'),
        (0, b'{"status":200,"request":{"ty'),
        (0, b"   "),
        (6, b'{"status":200}'),
        (7 | 0x80, b""),
        (0xff, b""),
        (1, 0, ok(b'{"' + M.encode() + b'name=Requests,scope=KeyCache,type=Cache":[1,2],"'
               + M.encode() + b'name=Hits,scope=KeyCache,type=Cache":{"Value":3},"'
               + M.encode() + b'name=Misses,scope=KeyCache,type=Cache":{"Count":"4"},"'
               + M.encode() + b'name=Size,scope=KeyCache,type=Cache":{"Value":-5.5}}')),
        (0, 0, ok(b'{"' + M.encode() + b'name=RegularStatementsExecuted,type=CQL":{"Count":1e308},"'
               + M.encode() + b'name=PreparedStatementsExecuted,type=CQL":{"Count":1e308}}')),
        (4, 0, ok(b'{"Value":null,"Other":1}')),
        (4, 0, ok(b'{"Value":-18446744073709551615}')),
        # A cut answer carrying the password, which the parse error quotes
        # (found by the fuzzer, where it was the only answer).
        (0, 0, b'{"request":{"mbean":"org.*pach=*,ad"},"valueRatquest":{"mbean":"orgorg.*pach=(,'
               b'type=ientMi"},"valueRatquest":{"mbean":"orgorg.*p' + PASSWORD + b'ach=*,type=ientMi'),
        # The password as a member's value, its first letter escaped: the
        # poller's warning shows the value unescaped.
        (4, 0, ok(b'{"Value":"\\u%04x' % PASSWORD[0] + PASSWORD[1:] + b'"}')),
    ]
    for i, answer in enumerate(malformed):
        answers = list(real)
        slot = answer[0] if len(answer) == 3 else i % len(answers)
        answers[slot] = answer[-2:]
        seeds["malformed-%02d" % i] = answers
    out = os.path.join(HERE, "jolokia-corpus")
    os.makedirs(out, exist_ok=True)
    for name, answers in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(seed(answers))


if __name__ == "__main__":
    main()
