#!/usr/bin/python3
"""Sends a burst of malformed frames at the firmware from the Linux side of the link, and
prints, as JSON, how many frames each drop reason of ours should count: {"layer": {"reason":
[count, exact]}}, exact false where other traffic may add to the count.

Groups: IPv4 headers with a bad checksum, version, header length or total length; ICMP with
a bad checksum; fragments that are no fragments, end past 65535 bytes, conflict or repeat;
a flood of first fragments that never complete (more than the reassembly holds); frames for
another station; ARP packets with bad lengths, operations and senders.

usage: burst.py --iface TAP --dst IP --dst-mac MAC --src IP
"""
import argparse
import json
import sys

from scapy.all import ARP, ICMP, IP, UDP, Ether, Raw, conf, sendp  # noqa: E402

conf.verb = 0

# What Tessaline's reassembly holds at most, so that the flood overflows it.
REASSEMBLY_ENTRIES = 256
FLOOD = REASSEMBLY_ENTRIES + 44


def spoil(packet, offset, value):
    """The packet's bytes with one of them changed after scapy filled in every field."""
    raw = bytearray(bytes(packet))
    raw[offset] = value
    return bytes(raw)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--iface", required=True)
    parser.add_argument("--dst", required=True)
    parser.add_argument("--dst-mac", required=True)
    parser.add_argument("--src", required=True)
    args = parser.parse_args()

    link = Ether(dst=args.dst_mac, type=0x0800)
    ip = dict(src=args.src, dst=args.dst)
    frames = []
    expected = {}

    def group(layer, reason, packets, exact=True, drops=None):
        frames.extend(packets)
        count, was_exact = expected.setdefault(layer, {}).get(reason, (0, True))
        expected[layer][reason] = (count + (len(packets) if drops is None else drops), was_exact and exact)

    echo = ICMP(type=8, id=0x4242) / Raw(b"x" * 16)
    group("IPv4", "bad checksum", [link / IP(**ip, chksum=0x1234) / echo for _ in range(5)])
    group("IPv4", "bad version", [link / Raw(spoil(IP(**ip) / echo, 0, 0x65)) for _ in range(3)])
    group("IPv4", "bad header length", [link / IP(**ip, ihl=4) / echo for _ in range(2)] +
          [link / IP(**ip, ihl=15, len=48) / echo])
    group("IPv4", "bad total length", [link / IP(**ip, len=1000) / echo for _ in range(3)])
    group("IPv4", "bad checksum", [link / IP(**ip) / ICMP(type=8, chksum=0xdead) / Raw(b"y" * 8)
                                   for _ in range(3)])
    # The fragments carry protocol 253 (RFC 3692's, for experiments), which nothing of Linux's
    # own sends: a datagram is reassembled by source, destination, protocol and identification,
    # and Linux numbers its pings' datagrams as it likes, so a fragment of ICMP here could share
    # a key with a fragmented ping that follows the burst and spoil it.
    frag = dict(ip, proto=253)
    # A non-last fragment whose length is not a multiple of 8.
    group("IPv4", "bad fragment", [link / IP(**frag, id=0x7000 + i, flags="MF") / Raw(b"z" * 13)
                                   for i in range(3)])
    # A fragment that ends past 65535 bytes.
    group("IPv4", "datagram too long", [link / IP(**frag, id=0x7100 + i, frag=8189) / Raw(b"z" * 40)
                                        for i in range(3)])
    # The same bytes twice (the second adds nothing), then other bytes over held ones: the
    # datagram goes, so none of these stays held.
    for i in range(3):
        first = link / IP(**frag, id=0x7200 + i, flags="MF") / Raw(b"a" * 16)
        group("IPv4", "duplicate fragment", [first, first], drops=1)
        group("IPv4", "conflicting fragment", [link / IP(**frag, id=0x7200 + i, flags="MF", frag=1) /
                                            Raw(b"b" * 16)])
    # First fragments that never complete: the oldest give way once the bound is reached
    # (nothing else is held when the burst starts).
    group("IPv4", "evicted from reassembly", [link / IP(**frag, id=0x8000 + i, flags="MF") / Raw(b"f" * 8)
                                              for i in range(FLOOD)], exact=False, drops=FLOOD - REASSEMBLY_ENTRIES)
    # Frames for another station, which U-Boot's NIC hands up as well: no child takes them.
    group("MNP", "no receiver", [Ether(dst="02:00:00:00:00:09") / IP(src=args.src, dst="192.0.2.9") / echo
                                 for _ in range(5)], exact=False)
    # UDP to a port nobody serves: no IPv4 child takes it.
    group("IPv4", "no receiver", [link / IP(**ip) / UDP(sport=4000, dport=9) / Raw(b"u" * 8) for _ in range(2)],
          exact=False)

    arp = Ether(dst="ff:ff:ff:ff:ff:ff", type=0x0806)
    who_has = dict(op=1, hwsrc="02:00:00:00:00:07", psrc=args.src, pdst=args.dst)
    group("ARP", "bad hardware address length", [arp / ARP(**who_has, hwlen=4) for _ in range(2)])
    group("ARP", "bad operation", [arp / ARP(**dict(who_has, op=9)) for _ in range(2)])
    group("ARP", "group sender address", [arp / ARP(**dict(who_has, hwsrc="ff:ff:ff:ff:ff:ff")) for _ in range(2)])

    sendp([Raw(bytes(frame)) for frame in frames], iface=args.iface, inter=0.0005)
    json.dump({"frames": len(frames), "expected": expected}, sys.stdout)
    print()
    return 0


if __name__ == "__main__":
    sys.exit(main())
