#!/usr/bin/env python3
"""Writes the /proc readers' seed corpus: a reader byte (0 socket table, 1
I/O counters, 2 container name, 3 line reader, 4 descriptor link target),
then that reader's input. The contents are those of the ps package's tests,
and a socket table and io file of this machine's kind."""
import os

HEADER = (b"  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
          b"timeout inode\n")
ROW4 = (b"   0: 0100007F:1F92 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0"
        b"        0 4242 1 0000000000000000 100 0 0 10 0\n")
ROW6 = (b"   1: 0000000000000000FFFF00000100007F:1F92 00000000000000000000000000000000:0000 0A "
        b"00000000:00000000 00:00000000 00000000  1000        0 51234 1 0000000000000000 100 0 0 "
        b"10 0\n")
ROW6B = (b"   2: B80D0120000000000000000001000000:0050 00000000000000000000000000000000:0000 01 "
         b"00000000:00000000 00:00000000 00000000  1000        0 777 1 0000000000000000 100 0 0 "
         b"10 0\n")
DOCKER = b"0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef"


def env(*entries):
    return b"".join(e + b"\0" for e in entries)


def container(which, environ, cgroup):
    return bytes([2, which, len(environ) >> 8, len(environ) & 0xFF]) + environ + cgroup


SEEDS = {
    "tcp": b"\0" + HEADER + ROW4 + b"\n0\n0 0\n",
    "tcp6": b"\0" + HEADER + ROW6 + ROW6B,
    "tcp-malformed": b"\0" + HEADER + b"a b c d e f g h i\n" + ROW4 + b"7\n0 1\ntail-without-lf",
    "io": b"\1rchar: 1\nwchar: 2\nsyscr: 3\nsyscw: 4\nread_bytes: 5\nwrite_bytes: 6\n"
          b"cancelled_write_bytes: 7\n",
    "io-odd": b"\1  rchar: 1  \nheader without separator\n: 5\nwchar: \nsyscr:9\nunknown_key: 42\n"
              b"rchar: 18446744073709551615\n",
    "io-bad": b"\1rchar: 1\nwchar: -1\n",
    "io-long": b"\1" + b" " * 600 + b"\nrchar: 5\n",
    "hostname": container(3, env(b"PATH=/bin", b"HOSTNAME=0123456789AB"), b"4:memory:/\n"),
    "hostname-bad": container(3, env(b"HOSTNAME= abcdef01234\n"), b"4:memory:/\n"),
    "docker": container(3, env(b"PATH=/bin"), b"5:cpu:/\n4:devices:/docker/" + DOCKER + b"\n3:x:/\n"),
    "docker-sign": container(2, b"", b"+4:devices:/docker/" + DOCKER + b"\n"),
    "docker-eol": container(3, env(b"HOSTNAME=bad"), b"4:devices:/docker/" + DOCKER),
    "lxc": container(3, env(b"A=1"), b"2:x:/\n4:devices:/lxc/Cass-01/system.slice/a.service\n"),
    "lxc-trim": container(2, b"", b"4:devices:/lxc/ c1 /system.slice/\n"),
    "lxc-bad": container(2, b"", b"4:devices:/lxc/a@b/system.slice/\n4:devices:/lxc/localhost/x\n"),
    "none": container(0, b"", b""),
    "lines": b"\3\x08\x01\x02\x03\x05\x08\x0d\x00\x0f" + HEADER + ROW4 + b"tail",
    "lines-long": b"\3\x03\x07" + b"a" * 40 + b"\nb\n",
    "link-socket": b"\4socket:[4242]",
    "link-file": b"\4/var/log/x.log",
    "link-bad": b"\4socket:[12x]",
}

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
os.makedirs(out, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
