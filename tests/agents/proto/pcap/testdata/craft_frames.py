#!/usr/bin/python3
"""Crafted frames for the decoder's fixtures: the cases loopback traffic
never shows (VLAN and QinQ tags, unknown cooked and Ethernet types, BSD
loopback families, extension headers, UDP, fragments, broken lengths).

Writes crafted_<link>.pcap and, beside it, crafted_<link>.intent: the status
each frame must decode to, one per line, for oracle.py. Run with Debian's
python3 (/usr/bin/python3) and python3-scapy.
"""
import struct
import sys

import logging

logging.getLogger("scapy").setLevel(logging.ERROR)
from scapy.all import (ARP, IP, TCP, UDP, Dot1AD, Dot1Q, Ether, IPv6, IPv6ExtHdrHopByHop,
                       CookedLinux, Padding, PcapWriter, Raw, fragment)

T0 = 1700000000
V4 = dict(src="10.1.2.3", dst="192.168.40.5")
V6 = dict(src="2001:db8::17", dst="fd00:1:2:3:4:5:6:7")
SEG = dict(sport=40123, dport=9042, seq=0x11223344, ack=0xA0B0C0D0)


def tcp(flags="PA", **kw):
    return TCP(flags=flags, **{**SEG, **kw})


def ethernet_frames():
    frames = [
        ("ok", Ether() / IP(**V4) / tcp() / b"plain ipv4 payload"),
        ("ok", Ether() / IPv6(**V6) / tcp() / b"plain ipv6 payload"),
        ("ok", Ether() / Dot1AD(vlan=100) / Dot1Q(vlan=200) / IP(**V4) / tcp() / b"qinq"),
        ("ok", Ether() / Dot1Q(vlan=7) / IPv6(**V6) / tcp(flags="A") / b"tagged v6"),
        ("ok", Ether(type=0x9100) / Dot1Q(vlan=9) / IP(**V4) / tcp() / b"9100 tag"),
        ("ok", Ether() / IP(**V4) / tcp(flags="SA", options=[("MSS", 1460), ("SAckOK", b""),
                                                             ("Timestamp", (1, 2)),
                                                             ("WScale", 7)])),
        ("ok", Ether() / IP(**V4) / tcp(flags=0x110) / b"ns bit"),
        # Total length 40, padded by Ethernet to 60 bytes: empty payload.
        ("ok", Ether() / IP(**V4) / tcp(flags="A") / Padding(b"\x00" * 6)),
        ("ok", Ether() / IP(**V4) / tcp() / b"padded" / Padding(b"\xee" * 8)),
        ("invip4", Ether() / IP(**V4) / UDP(sport=5353, dport=5353) / b"udp"),
        ("invip6", Ether() / IPv6(**V6) / IPv6ExtHdrHopByHop() / tcp() / b"hop-by-hop"),
        ("invip4", Ether() / IP(ihl=4, **V4) / tcp() / b"ihl 4"),
        ("invtcp4", Ether() / IP(**V4) / tcp(dataofs=4) / b"tcp offset 4"),
        ("inv4", Ether() / IP(len=200, **V4) / tcp() / b"total length past the capture"),
        ("inv4", Ether() / IP(len=30, **V4) / tcp() / b"total length under the headers"),
        ("invtcp6", Ether() / IPv6(**V6) / tcp(dataofs=3) / b"tcp offset 3"),
        ("inv6", Ether() / IPv6(plen=500, **V6) / tcp() / b"payload length past the capture"),
        ("eth", Ether() / ARP(psrc="10.1.2.3", pdst="10.1.2.4")),
        ("short", Raw(bytes(Ether() / IP(**V4) / tcp())[:10])),
    ]
    # A TCP segment in three IPv4 fragments: only the first holds the header.
    whole = Ether() / IP(id=4242, **V4) / tcp() / (b"fragmented payload " * 4)
    for i, frag in enumerate(fragment(whole[IP], fragsize=24)):
        frames.append(("ok" if i == 0 else "invip4", Ether() / frag))
    # Captured length against wire length.
    cut = Ether() / IP(**V4) / tcp() / b"cut by the snapshot length"
    cut.wirelen = len(cut) + 20
    frames.append(("short", cut))
    over = Ether() / IP(**V4) / tcp() / b"claims less than was captured"
    over.wirelen = len(over) - 4
    frames.append(("long", over))
    return frames


def cooked(proto):
    return CookedLinux(pkttype=0, lladdrtype=772, lladdrlen=6, src=b"\x00" * 8, proto=proto)


def cooked_frames():
    return [
        ("ok", cooked(0x0800) / IP(**V4) / tcp() / b"cooked v4"),
        ("ok", cooked(0x86DD) / IPv6(**V6) / tcp() / b"cooked v6"),
        ("ok", cooked(0x8100) / Dot1Q(vlan=5) / IP(**V4) / tcp() / b"cooked vlan"),
        ("ok", cooked(0x88A8) / Dot1Q(vlan=5) / IPv6(**V6) / tcp() / b"cooked 88a8"),
        # ARP's protocol type (0x0800) sits 4 bytes past the cooked type, so the
        # decoder steps over the 4 bytes and finds no IPv4 header there.
        ("invip4", cooked(0x0806) / ARP(psrc="10.1.2.3", pdst="10.1.2.4")),
        ("sll", cooked(0x0004) / Raw(b"\xaa\xaa\x03\x00\x00\x00\x00\x00")),
        ("invip4", cooked(0x0800) / IP(**V4) / UDP(sport=53, dport=53) / b"udp"),
    ]


def loopback(family, payload):
    return Raw(struct.pack("=I", family) + bytes(payload))


def loopback_frames():
    return [
        ("ok", loopback(2, IP(**V4) / tcp() / b"family 2")),
        ("ok", loopback(24, IPv6(**V6) / tcp() / b"family 24")),
        ("ok", loopback(28, IPv6(**V6) / tcp() / b"family 28")),
        ("ok", loopback(30, IPv6(**V6) / tcp() / b"family 30")),
        ("bsd", loopback(7, IP(**V4) / tcp() / b"family 7")),
    ]


def unhandled_link_frames():
    return [("unkdlt", Raw(bytes(IP(**V4) / tcp() / b"link type 105")))]


def write(name, linktype, frames):
    w = PcapWriter(f"{name}.pcap", linktype=linktype, sync=True)
    with open(f"{name}.intent", "w") as intent:
        for i, (status, frame) in enumerate(frames):
            frame.time = T0 + i / 1000
            w.write(frame)
            intent.write(status + "\n")
    w.close()


def main():
    if sys.byteorder != "little":
        sys.exit("the loopback fixtures assume a little-endian capturing host")
    write("crafted_eth", 1, ethernet_frames())
    write("crafted_sll", 113, cooked_frames())
    write("crafted_null", 0, loopback_frames())
    write("crafted_dlt105", 105, unhandled_link_frames())


if __name__ == "__main__":
    main()
