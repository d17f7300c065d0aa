#!/usr/bin/python3
"""Expected decoder output for one capture, from tshark's dissection.

Prints one tab-separated line per frame:
  frame status time caplen src dst sport dport seq ack flags hdrlen tcplen payload
where status is what the decoder must report (from <capture>.intent beside a
crafted capture; else "short" or "long" when the captured and wire lengths
differ, and "ok" otherwise), hdrlen is the IP plus TCP header length, flags
is tshark's tcp.flags, payload is lower-case hex, and "-" stands for a field
tshark did not give. Every frame that must decode has to carry TCP fields in
tshark's view too.
"""
import os
import subprocess
import sys

FIELDS = ["frame.number", "frame.cap_len", "frame.len", "frame.time_epoch", "ip.src", "ip.dst",
          "ipv6.src", "ipv6.dst", "ip.hdr_len", "tcp.srcport", "tcp.dstport", "tcp.seq_raw",
          "tcp.ack_raw", "tcp.flags", "tcp.hdr_len", "tcp.len", "tcp.payload"]
# Each frame on its own: no reassembly of IP fragments or TCP streams.
PREFS = ["ip.defragment:FALSE", "ipv6.defragment:FALSE", "tcp.desegment_tcp_streams:FALSE"]


def tshark_rows(capture):
    cmd = ["tshark", "-n", "-r", capture, "-T", "fields", "-E", "separator=/t",
           "-E", "occurrence=f"]
    for p in PREFS:
        cmd += ["-o", p]
    for f in FIELDS:
        cmd += ["-e", f]
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        values = line.split("\t")
        yield dict(zip(FIELDS, values + [""] * (len(FIELDS) - len(values))))


def intents(capture):
    path = os.path.splitext(capture)[0] + ".intent"
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return [line.strip() for line in f if line.strip()]


def status_of(row):
    cap, wire = int(row["frame.cap_len"]), int(row["frame.len"])
    return "short" if cap < wire else "long" if cap > wire else "ok"


def line_of(row, status):
    v4 = bool(row["ip.src"])
    src = row["ip.src"] or row["ipv6.src"]
    dst = row["ip.dst"] or row["ipv6.dst"]
    hdrlen = ""
    if row["tcp.hdr_len"]:
        hdrlen = str((int(row["ip.hdr_len"]) if v4 else 40) + int(row["tcp.hdr_len"]))
    if status == "ok" and not (src and row["tcp.seq_raw"] and hdrlen):
        sys.exit(f"frame {row['frame.number']} must decode, but tshark sees no TCP segment")
    cols = [row["frame.number"], status, row["frame.time_epoch"], row["frame.cap_len"], src, dst,
            row["tcp.srcport"], row["tcp.dstport"], row["tcp.seq_raw"], row["tcp.ack_raw"],
            row["tcp.flags"], hdrlen, row["tcp.len"], row["tcp.payload"].replace(":", "")]
    return "\t".join(c or "-" for c in cols)


def main():
    capture = sys.argv[1]
    wanted = intents(capture)
    rows = list(tshark_rows(capture))
    if wanted is not None and len(wanted) != len(rows):
        sys.exit(f"{capture}: {len(rows)} frames but {len(wanted)} intents")
    for i, row in enumerate(rows):
        print(line_of(row, wanted[i] if wanted is not None else status_of(row)))


if __name__ == "__main__":
    main()
