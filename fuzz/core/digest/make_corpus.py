#!/usr/bin/env python3
"""Writes the digester's seed corpus: header (flags, limit, options) + text."""
import os
import struct

SEEDS = {
    "select_in": (0x0, 0, 0, b"SELECT a, b FROM t WHERE id IN (1, 2, 3) AND c = 'x' /* app=shop */"),
    "insert_values": (0x150, 0, 0, b"insert into t (a, b) values (1, 'a'), (2, 'b') on duplicate key update a = 1"),
    "mysql_quotes": (0x1, 20, 0, b"select `Col1`, \"a\" \"b\", N'x', _utf8 'y', x'0A' # c\n from t"),
    "pgsql": (0x2, 0, 0x1, b"select $1, $$a b$$, $f$x$f$, array[1, 2] from t where id in ($1, $2) union select 1"),
    "cql": (0x804, 0, 0x8, b"UPDATE t SET f = false WHERE id = f47ac10b-58cc-4372-a567-0e02b2c3d479 // x\n /* c */"),
    "cql_privacy": (0x804, 0, 0x10, b"INSERT INTO t (a, b, c) VALUES ('C:\\', '/* x', $$y/*$$) /* real */"),
    "subquery": (0x5050, 0, 0, b"select aaa, bbb, ccc from (select x from y where z = 1) t join u on t.a = u.b where bb = 1 and cc = 2 order by a"),
    "groups": (0x2, 0, 0, b"select * from t where (a, b) in ((1,2),(3,4),(5,6)) and f(x)(y)(y)(y)"),
    "update": (0x40c0, 7, 0x4, b"update t set aaa = 1, bbb = 2 where id = 3 /* a:1,b:2 */"),
    "nested": (0x1010, 0, 0, b"select * from t where a in (select b from (select c from (select d from e)))"),
}

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
os.makedirs(here, exist_ok=True)
for name, (flags, limit, opts, text) in SEEDS.items():
    with open(os.path.join(here, name), "wb") as f:
        f.write(struct.pack("<HBB", flags, limit, opts) + text)
