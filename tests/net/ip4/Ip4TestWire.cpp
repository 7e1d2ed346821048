/*
 * Writes and reads raw IPv4 frames byte by byte, so that tests can send exact bits and check what
 * came back. Build lays out a header and payload and wraps them in an Ethernet frame, and Decode
 * takes such a frame apart again. Reassemble joins the payloads of decoded fragments. The
 * checksums all rest on one 16-bit sum, which may be continued over several pieces.
 */
#include "tests/net/ip4/Ip4TestWire.h"

#include <algorithm>
#include <map>

namespace ip4test {

namespace {

void Put16(uint8_t *p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
void Put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}
uint16_t Get16(const uint8_t *p) { return uint16_t((p[0] << 8) | p[1]); }
uint32_t Get32(const uint8_t *p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }

// The carries stay in the upper half of the result, so it can be passed back as the start of
// another sum. An odd last byte counts as the high half of a word, so only the final piece of a
// chain may have an odd length.
uint32_t Sum(const uint8_t *data, size_t size, uint32_t sum) {
  for (size_t i = 0; i + 1 < size; i += 2) sum += uint32_t((data[i] << 8) | data[i + 1]);
  if (size & 1) sum += uint32_t(data[size - 1] << 8);
  return sum;
}

}  // namespace

// Folding can itself carry, hence a loop: 0x1FFFF gives 0x10000, then 1. Data that already holds
// its correct checksum yields 0.
uint16_t Checksum(const uint8_t *data, size_t size, uint32_t initial) {
  uint32_t sum = Sum(data, size, initial);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return uint16_t(~sum);
}

void FillChecksum(Bytes &message, size_t offset) {
  // The sum covers the field itself, so an old value there would spoil it.
  Put16(&message[offset], 0);
  Put16(&message[offset], Checksum(message.data(), message.size()));
}

host::Frame Build(const Datagram &d) {
  const size_t headerLength = 20 + d.options.size();
  Bytes ip(headerLength + d.payload.size() + d.padding, 0);
  // An explicit ihl changes only the nibble in the header; the real length still places the
  // payload and bounds the checksum.
  const int ihl = d.ihl >= 0 ? d.ihl : int(headerLength / 4);
  ip[0] = uint8_t((d.version << 4) | (ihl & 0x0F));
  ip[1] = d.tos;
  Put16(&ip[2], uint16_t(d.totalLength >= 0 ? d.totalLength : int(headerLength + d.payload.size())));
  Put16(&ip[4], d.id);
  Put16(&ip[6], uint16_t((d.df ? 0x4000 : 0) | (d.mf ? 0x2000 : 0) | ((d.offset / 8) & 0x1FFF)));
  ip[8] = d.ttl;
  ip[9] = d.protocol;
  Put32(&ip[12], d.srcIp);
  Put32(&ip[16], d.dstIp);
  std::copy(d.options.begin(), d.options.end(), ip.begin() + 20);
  // Comes after the options and all other fields, while bytes 10 and 11 are still zero.
  Put16(&ip[10], uint16_t(d.checksum >= 0 ? d.checksum : Checksum(ip.data(), headerLength)));
  std::copy(d.payload.begin(), d.payload.end(), ip.begin() + long(headerLength));
  return host::BuildFrame(d.dst, d.src, kEtherTypeIpv4, ip);
}

std::optional<Seen> Decode(const host::Frame &frame) {
  uint16_t type = 0;
  if (!host::FrameEtherType(frame, &type) || type != kEtherTypeIpv4) return std::nullopt;
  if (frame.size() < 14 + 20) return std::nullopt;
  const uint8_t *ip = frame.data() + 14;
  const size_t available = frame.size() - 14;
  Seen s;
  host::FrameDestination(frame, &s.dst);
  host::FrameSource(frame, &s.src);
  s.version = ip[0] >> 4;
  s.ihl = ip[0] & 0x0F;
  s.tos = ip[1];
  s.totalLength = Get16(ip + 2);
  const size_t headerLength = size_t(s.ihl) * 4;
  // A total length below the available bytes is accepted, since short frames are padded: 28 bytes
  // of datagram in a 60-byte frame leave 18 of padding, which the payload below excludes.
  if (headerLength < 20 || s.totalLength < headerLength || s.totalLength > available) return std::nullopt;
  s.id = Get16(ip + 4);
  const uint16_t fragmentation = Get16(ip + 6);
  s.df = (fragmentation & 0x4000) != 0;
  s.mf = (fragmentation & 0x2000) != 0;
  s.offset = uint16_t((fragmentation & 0x1FFF) * 8);
  s.ttl = ip[8];
  s.protocol = ip[9];
  s.checksum = Get16(ip + 10);
  s.checksumOk = Checksum(ip, headerLength) == 0;
  s.srcIp = Get32(ip + 12);
  s.dstIp = Get32(ip + 16);
  s.options.assign(ip + 20, ip + headerLength);
  s.payload.assign(ip + headerLength, ip + s.totalLength);
  return s;
}

std::optional<Bytes> Reassemble(const std::vector<Seen> &fragments) {
  if (fragments.empty()) return std::nullopt;
  std::map<uint16_t, const Seen *> byOffset;
  for (const Seen &f : fragments) {
    if (f.id != fragments[0].id || !byOffset.emplace(f.offset, &f).second) return std::nullopt;
  }
  Bytes whole;
  for (const auto &[offset, f] : byOffset) {
    // The offset must equal the bytes gathered so far: after 1480 bytes, 1488 is a hole and 1472
    // an overlap.
    if (offset != whole.size()) return std::nullopt;
    whole.insert(whole.end(), f->payload.begin(), f->payload.end());
    // The fragment without the more-fragments flag must also be the one with the highest offset,
    // or data would follow the end.
    if (!f->mf) return offset == byOffset.rbegin()->first ? std::optional<Bytes>(whole) : std::nullopt;
  }
  return std::nullopt;
}

Bytes IcmpEcho(uint8_t type, uint16_t identifier, uint16_t sequence, const Bytes &data) {
  Bytes m(8 + data.size(), 0);
  m[0] = type;
  Put16(&m[4], identifier);
  Put16(&m[6], sequence);
  std::copy(data.begin(), data.end(), m.begin() + 8);
  Put16(&m[2], Checksum(m.data(), m.size()));
  return m;
}

Bytes Udp(uint32_t srcIp, uint32_t dstIp, uint16_t srcPort, uint16_t dstPort, const Bytes &data) {
  Bytes u(8 + data.size(), 0);
  Put16(&u[0], srcPort);
  Put16(&u[2], dstPort);
  Put16(&u[4], uint16_t(u.size()));
  std::copy(data.begin(), data.end(), u.begin() + 8);
  uint8_t pseudo[12];
  Put32(pseudo, srcIp);
  Put32(pseudo + 4, dstIp);
  pseudo[8] = 0;
  pseudo[9] = 17;
  Put16(pseudo + 10, uint16_t(u.size()));
  uint16_t sum = Checksum(u.data(), u.size(), Sum(pseudo, sizeof(pseudo), 0));
  // In UDP over IPv4 a zero field means no checksum, so a computed 0 goes out as its equal,
  // 0xFFFF.
  Put16(&u[6], sum == 0 ? 0xFFFF : sum);
  return u;
}

Bytes Pattern(size_t size, uint8_t seed) {
  Bytes b(size);
  // The i >> 8 term keeps 256-byte blocks from being alike: byte 0 is seed, byte 256 is seed + 1.
  // Misplaced fragments therefore show up in a comparison.
  for (size_t i = 0; i < size; ++i) b[i] = uint8_t(i * 13 + seed + (i >> 8));
  return b;
}

}  // namespace ip4test
