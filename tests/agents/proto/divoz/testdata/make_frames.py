#!/usr/bin/python3
"""Makes frames.jsonl: one CQL session (protocol v4) as the Python driver
(Debian python3-cassandra) speaks it.

Requests come from the driver's own ProtocolHandler.encode_message; responses
are built with the driver's write_* primitives, as a server would send them,
and each is read back with the driver's decoder (ProtocolHandler.decode_message)
so that the facts recorded beside it are the driver's, not this script's.

Each line is one frame in wire order: {"dir": "C" (client) or "S" (server),
"hex": the whole frame, header included, "facts": what the driver says of it}.

Run with /usr/bin/python3 (the interpreter that sees python3-cassandra):
    /usr/bin/python3 make_frames.py > frames.jsonl
"""

import io
import json
import sys
import uuid

from cassandra import ConsistencyLevel
from cassandra.auth import PlainTextAuthenticator
from cassandra.protocol import (AuthResponseMessage, BatchMessage, ExecuteMessage,
                                OptionsMessage, PrepareMessage, ProtocolHandler, QueryMessage,
                                RegisterMessage, StartupMessage, write_int, write_longstring,
                                write_short, write_string, write_stringlist,
                                write_stringmultimap, write_value)
from cassandra.query import BatchType

V4 = 4
WARNING_FLAG = 0x08

# Column type option ids.
T_CUSTOM, T_BIGINT, T_INT, T_UUID, T_VARCHAR = 0x0000, 0x0002, 0x0009, 0x000C, 0x000D
T_LIST, T_MAP, T_SET, T_TUPLE = 0x0020, 0x0021, 0x0022, 0x0031

frames = []


def request(msg, stream, facts):
    data = ProtocolHandler.encode_message(msg, stream, V4, None, False)
    facts = dict(facts, stream=stream, opcode=msg.name)
    frames.append({"dir": "C", "hex": data.hex(), "facts": facts})


def response(opcode, stream, body, flags=0, result_metadata=None):
    """Frames `body`, reads it back with the driver and records its facts."""
    out = io.BytesIO()
    ProtocolHandler._write_header(out, 0x80 | V4, flags, stream, opcode, len(body))
    data = out.getvalue() + body
    msg = ProtocolHandler.decode_message(V4, {}, stream, flags, opcode, body, None,
                                         result_metadata)
    frames.append({"dir": "S", "hex": data.hex(), "facts": driver_facts(msg, stream)})


def driver_facts(msg, stream):
    facts = {"stream": stream, "opcode": msg.name}
    if msg.warnings:
        facts["warnings"] = len(msg.warnings)
    if msg.name == "ERROR":
        facts["code"] = msg.code
    elif msg.name == "AUTHENTICATE":
        facts["class"] = msg.authenticator
    elif msg.name == "RESULT":
        facts["kind"] = msg.kind
        if msg.kind == 2:
            facts["rows"] = len(msg.parsed_rows)
            if msg.column_metadata:
                facts["columns"] = len(msg.column_metadata)
                facts["keyspace"] = msg.column_metadata[0][0]
        elif msg.kind == 3:
            facts["keyspace"] = msg.new_keyspace
        elif msg.kind == 4:
            facts["id"] = msg.query_id.hex()
            facts["keyspace"] = msg.bind_metadata[0].keyspace_name
            facts["pk"] = msg.pk_indexes
    return facts


def body(*parts):
    f = io.BytesIO()
    for write, value in parts:
        write(f, value)
    return f.getvalue()


def col_spec(f, ks, table, name, type_bytes):
    if ks is not None:
        write_string(f, ks)
        write_string(f, table)
    write_string(f, name)
    f.write(type_bytes)


def opt(*ids):
    return b"".join(i.to_bytes(2, "big") for i in ids)


def rows_body(flags, columns, rows, ks=None, table=None, paging=None):
    """A Rows result: columns are (ks, table, name, type bytes), rows lists of values."""
    f = io.BytesIO()
    write_int(f, 2)
    write_int(f, flags)
    write_int(f, len(columns))
    if paging is not None:
        write_value(f, paging)
    if flags & 1:
        write_string(f, ks)
        write_string(f, table)
    if not flags & 4:
        for c in columns:
            col_spec(f, *c)
    write_int(f, len(rows))
    for r in rows:
        for v in r:
            write_value(f, v)
    return f.getvalue()


# OPTIONS -> SUPPORTED
request(OptionsMessage(), 0, {})
response(0x06, 0, body((write_stringmultimap, {"CQL_VERSION": ["3.4.5"],
                                                "COMPRESSION": ["lz4", "snappy"]})))

# STARTUP -> AUTHENTICATE
request(StartupMessage("3.0.0", {"DRIVER_NAME": "py"}), 1, {})
response(0x03, 1, body((write_string, "org.apache.cassandra.auth.PasswordAuthenticator")))

# AUTH_RESPONSE (SASL PLAIN, from the driver's authenticator) -> AUTH_CHALLENGE, then
# -> AUTH_SUCCESS with a null token.
auth = PlainTextAuthenticator("cassandra", "s3cret")
token = auth.evaluate_challenge(b"PLAIN-START")
request(AuthResponseMessage(token), 2, {"user": "cassandra"})
response(0x0E, 2, body((write_longstring, b"\x01\x02challenge")))
request(AuthResponseMessage(token), 3, {"user": "cassandra"})
response(0x10, 3, body((write_int, -1)))

# REGISTER -> READY
request(RegisterMessage(["SCHEMA_CHANGE"]), 4, {})
response(0x02, 4, b"")

# USE -> Set_keyspace
request(QueryMessage("USE shop", ConsistencyLevel.ONE), 5,
        {"consistency": ConsistencyLevel.ONE, "query": "USE shop"})
response(0x08, 5, body((write_int, 3), (write_string, "shop")))

# SELECT with a page size -> Rows with a global table spec, one row
q = "SELECT id, name FROM users WHERE id = 42 /* app:web */"
request(QueryMessage(q, ConsistencyLevel.LOCAL_QUORUM, fetch_size=5000), 6,
        {"consistency": ConsistencyLevel.LOCAL_QUORUM, "query": q})
uid = uuid.UUID("0b8e3fd2-7e4a-4c5e-9c1e-2f4a6b8c0d1e").bytes
response(0x08, 6, rows_body(1, [(None, None, "id", opt(T_INT)),
                                (None, None, "name", opt(T_VARCHAR))],
                            [[(42).to_bytes(4, "big"), b"alice"]], ks="shop", table="users"))

# SELECT with paging -> Rows with per-column specs, collection, tuple and custom
# types, a paging state and a server warning.
q = "SELECT * FROM analytics.events"
request(QueryMessage(q, ConsistencyLevel.QUORUM, paging_state=b"\x00\x01page"), 7,
        {"consistency": ConsistencyLevel.QUORUM, "query": q})
custom = io.BytesIO()
write_short(custom, T_CUSTOM)
write_string(custom, "org.apache.cassandra.db.marshal.BytesType")
warn = body((write_stringlist, ["Aggregation query used without partition key"]))
response(0x08, 7, warn + rows_body(
    2, [("analytics", "events", "tags", opt(T_LIST, T_INT)),
        ("analytics", "events", "counts", opt(T_MAP, T_VARCHAR, T_BIGINT)),
        ("analytics", "events", "refs", opt(T_SET, T_UUID)),
        ("analytics", "events", "pair", opt(T_TUPLE) + (2).to_bytes(2, "big") +
         opt(T_INT, T_VARCHAR)),
        ("analytics", "events", "blob", custom.getvalue())],
    [], paging=b"\x7f\x00next"), flags=WARNING_FLAG)

# PREPARE -> Prepared (v4: id, flags, columns, partition-key indexes, table spec,
# bind columns, then result metadata without columns).
q = "INSERT INTO users (id, name) VALUES (?, ?)"
request(PrepareMessage(q), 8, {"query": q})
prep_id = bytes.fromhex("5ae1c0ffee0ddba11c0ffee0ddba1100")
f = io.BytesIO()
write_int(f, 4)
write_short(f, len(prep_id))
f.write(prep_id)
write_int(f, 1)  # global table spec
write_int(f, 2)
write_int(f, 1)
write_short(f, 0)
write_string(f, "shop")
write_string(f, "users")
col_spec(f, None, None, "id", opt(T_UUID))
col_spec(f, None, None, "name", opt(T_VARCHAR))
write_int(f, 4)  # result metadata: no metadata
write_int(f, 0)
response(0x08, 8, f.getvalue())

# EXECUTE -> Void
request(ExecuteMessage(prep_id, [uid, b"bob"], ConsistencyLevel.QUORUM), 9,
        {"consistency": ConsistencyLevel.QUORUM, "id": prep_id.hex()})
response(0x08, 9, body((write_int, 1)))

# SELECT of a missing table -> ERROR Invalid (0x2200)
q = "SELECT * FROM missing"
request(QueryMessage(q, ConsistencyLevel.LOCAL_ONE), 10,
        {"consistency": ConsistencyLevel.LOCAL_ONE, "query": q})
response(0x00, 10, body((write_int, 0x2200), (write_string, "unconfigured table missing")))

# CREATE TABLE -> Schema_change
q = "CREATE TABLE shop.t2 (k int PRIMARY KEY, v text)"
request(QueryMessage(q, ConsistencyLevel.ALL), 11,
        {"consistency": ConsistencyLevel.ALL, "query": q})
response(0x08, 11, body((write_int, 5), (write_string, "CREATED"), (write_string, "TABLE"),
                        (write_string, "shop"), (write_string, "t2")))

# BATCH -> Void
batch = BatchMessage(BatchType.LOGGED, [(False, "INSERT INTO shop.t2 (k, v) VALUES (1, 'a')", ())],
                     ConsistencyLevel.ONE)
request(batch, 12, {"consistency": ConsistencyLevel.ONE})
response(0x08, 12, body((write_int, 1)))

# An EVENT pushed by the server on stream -1
response(0x0C, -1, body((write_string, "SCHEMA_CHANGE"), (write_string, "DROPPED"),
                        (write_string, "KEYSPACE"), (write_string, "old")))

for fr in frames:
    json.dump(fr, sys.stdout, sort_keys=True)
    sys.stdout.write("\n")
