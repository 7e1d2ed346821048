#!/usr/bin/env python3
"""Hostile frames for tessaline-run's robustness test, sent raw on a Linux interface.

    hostile_frames.py INTERFACE DESTINATION-MAC SOURCE-IP DESTINATION-IP

A burst of malformed IPv4 frames (headers, options, lengths, checksums, fragments, ICMP and
IGMP messages, random bytes) and then a flood of first fragments that never complete, all to
DESTINATION-MAC. Prints how many frames went out. Uses only the standard library.
"""
import random
import socket
import struct
import sys
import time


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def datagram(src, dst, payload, protocol=17, ident=1, flags_offset=0, options=b"", ttl=64,
             version=4, ihl=None, total=None, good_checksum=True):
    ihl = (20 + len(options)) // 4 if ihl is None else ihl
    total = 20 + len(options) + len(payload) if total is None else total
    header = struct.pack("!BBHHHBBH4s4s", (version << 4) | (ihl & 0xF), 0, total & 0xFFFF, ident,
                         flags_offset, ttl, protocol, 0, src, dst) + options
    sum_ = checksum(header) if good_checksum else 0x1234
    return header[:10] + struct.pack("!H", sum_) + header[12:] + payload


def message(kind, code, rest, body):
    head = struct.pack("!BBH", kind, code, 0) + rest + body
    return head[:2] + struct.pack("!H", checksum(head)) + head[4:]


def main():
    interface, destination_mac, source_ip, destination_ip = sys.argv[1:5]
    src, dst = socket.inet_aton(source_ip), socket.inet_aton(destination_ip)
    out = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
    out.bind((interface, 0))
    ethernet = bytes.fromhex(destination_mac.replace(":", "")) + out.getsockname()[4]
    sent = 0

    def send(packet, ethertype=0x0800):
        nonlocal sent
        frame = ethernet + struct.pack("!H", ethertype) + packet
        out.send(frame + b"\0" * max(0, 60 - len(frame)))
        sent += 1
        if sent % 16 == 0:
            time.sleep(0.002)  # let the device's reader keep up

    udp = struct.pack("!HHHH", 7, 9, 16, 0) + b"tessalin"
    echo = message(8, 0, b"\x00\x01\x00\x01", b"x" * 32)
    burst = [
        b"",
        b"\x45\x00",
        datagram(src, dst, udp, version=6),
        datagram(src, dst, udp, ihl=4),
        datagram(src, dst, udp, ihl=15),
        datagram(src, dst, udp, total=19),
        datagram(src, dst, udp, total=2000),
        datagram(src, dst, udp, good_checksum=False),
        datagram(src, dst, udp, options=b"\x07\x27\x04\x00"),
        datagram(src, dst, udp, options=b"\x83\x03\x04\x00"),
        datagram(src, dst, udp, options=b"\x44\x02\x05\x00"),
        datagram(src, dst, udp, flags_offset=0x4000 | 0x2000),
        datagram(src, dst, udp, flags_offset=0x2000),
        datagram(src, dst, udp, flags_offset=0x1FFF),
        datagram(src, dst, message(8, 0, b"", b""), protocol=1),
        datagram(src, dst, echo[:2] + b"\xde\xad" + echo[4:], protocol=1),
        datagram(src, dst, message(200, 0, b"\0\0\0\0", b""), protocol=1),
        datagram(src, dst, message(3, 3, b"\0\0\0\0", b"\x45" * 10), protocol=1),
        datagram(src, dst, message(5, 1, b"\xc0\x00\x02\x63", b"\x45" + b"\0" * 27), protocol=1),
        datagram(b"\xe0\x00\x00\x09", dst, echo, protocol=1),
        datagram(src, dst, b"\x11\x64\x00", protocol=2),
        datagram(src, dst, b"\x11\x64\x00\x00\xef\x01\x01\x01", protocol=2),
        datagram(src, b"\xc0\x00\x02\x63", udp),
    ]
    for packet in burst:
        send(packet)
    # Teardrop: a second fragment that reaches back into the first.
    send(datagram(src, dst, b"A" * 48, ident=77, flags_offset=0x2000))
    send(datagram(src, dst, b"B" * 48, ident=77, flags_offset=3))
    rng = random.Random(2024)
    for _ in range(300):
        send(bytes(rng.getrandbits(8) for _ in range(rng.randrange(0, 1500))))
        send(datagram(src, dst, bytes(rng.getrandbits(8) for _ in range(rng.randrange(0, 1400))),
                      protocol=rng.choice([1, 2, 17, 6, 255]), ident=rng.getrandbits(16),
                      flags_offset=rng.getrandbits(16)))
    # The flood: first fragments of datagrams whose rest never comes.
    for ident in range(3000):
        send(datagram(src, dst, b"F" * 1480, ident=ident, flags_offset=0x2000))
    print(sent)


if __name__ == "__main__":
    main()
