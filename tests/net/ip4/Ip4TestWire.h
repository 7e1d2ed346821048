// IPv4 frames as the tests build and read them, written apart from the driver: nothing here
// comes from net/ip4 or net/wire, so a fault there cannot hide itself by agreeing with its
// own reader. RFC 791 fields at their RFC offsets, RFC 1071 checksums.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/host/net/EthernetFrame.h"

namespace ip4test {

using Bytes = std::vector<uint8_t>;

inline constexpr uint16_t kEtherTypeIpv4 = 0x0800;

constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return (a << 24) | (b << 16) | (c << 8) | d; }

// The one's complement of the RFC 1071 sum of the bytes (what goes into a checksum field).
uint16_t Checksum(const uint8_t *data, size_t size, uint32_t initial = 0);
// Writes the checksum of the whole message into its 16-bit field at Offset (ICMP, IGMP: 2).
void FillChecksum(std::vector<uint8_t> &message, size_t offset = 2);

// A datagram as the wire carries it, every field explicit. Build fills TotalLength, the
// header length and the checksum unless told otherwise.
struct Datagram {
  host::MacAddress dst{}, src{};
  uint8_t version = 4;
  int ihl = -1;  // words; -1: from the options
  uint8_t tos = 0;
  int totalLength = -1;  // -1: header and payload
  uint16_t id = 0;
  bool df = false, mf = false;
  uint16_t offset = 0;  // bytes, a multiple of 8
  uint8_t ttl = 64;
  uint8_t protocol = 17;
  int checksum = -1;  // -1: computed
  uint32_t srcIp = 0, dstIp = 0;
  Bytes options;
  Bytes payload;
  size_t padding = 0;  // bytes the link adds after the datagram
};

host::Frame Build(const Datagram &datagram);

// What a frame from the driver holds; nullopt when it is not a well-formed IPv4 frame
// (an Ethernet header with type 0x0800, a header that fits, a total length that fits).
struct Seen {
  host::MacAddress dst{}, src{};
  uint8_t version = 0, ihl = 0, tos = 0;
  uint16_t totalLength = 0, id = 0;
  bool df = false, mf = false;
  uint16_t offset = 0;  // bytes
  uint8_t ttl = 0, protocol = 0;
  uint16_t checksum = 0;
  bool checksumOk = false;
  uint32_t srcIp = 0, dstIp = 0;
  Bytes options, payload;
};

std::optional<Seen> Decode(const host::Frame &frame);

// The payloads of the fragments, put together by offset; nullopt when they do not make one
// datagram (a hole, overlap, no last fragment, differing identification).
std::optional<Bytes> Reassemble(const std::vector<Seen> &fragments);

// An ICMP echo request or reply (type 8 or 0) with its checksum.
Bytes IcmpEcho(uint8_t type, uint16_t identifier, uint16_t sequence, const Bytes &data);
// A UDP datagram with its checksum over the pseudo-header.
Bytes Udp(uint32_t srcIp, uint32_t dstIp, uint16_t srcPort, uint16_t dstPort, const Bytes &data);

Bytes Pattern(size_t size, uint8_t seed = 0);

}  // namespace ip4test
