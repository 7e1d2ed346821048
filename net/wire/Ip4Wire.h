// The IPv4 header (RFC 791) and its option list.
//
// IP4_HEADER is both the header on the wire and the header template the IPv4 driver's
// callers fill: on the wire the 16- and 32-bit fields are in network order; in a template,
// and in a received header once Ip4HeaderSwapOrder has run, TotalLength, Identification,
// Fragmentation and the two addresses are in host order (Checksum never is). The Ip4Wire*
// accessors read a header in network order.
#pragma once

#include <uefi/Types.h>

#include "lib/base/Memory.h"
#include "net/lib/NetDrop.h"

inline constexpr UINT8 IP4_VERSION = 4;
inline constexpr UINT32 IP4_HEADER_MIN = 20;
inline constexpr UINT32 IP4_HEADER_MAX = 60;
inline constexpr UINT32 IP4_OPTIONS_MAX = IP4_HEADER_MAX - IP4_HEADER_MIN;
inline constexpr UINT32 IP4_DATAGRAM_MAX = 65535;

// Fragmentation: two flags and the offset in 8-byte units.
inline constexpr UINT16 IP4_FLAG_DONT_FRAGMENT = 0x4000;
inline constexpr UINT16 IP4_FLAG_MORE_FRAGMENTS = 0x2000;
inline constexpr UINT16 IP4_OFFSET_MASK = 0x1FFF;
inline constexpr UINT32 IP4_FRAGMENT_UNIT = 8;

inline constexpr UINT8 IP4_PROTOCOL_ICMP = 1;
inline constexpr UINT8 IP4_PROTOCOL_IGMP = 2;
inline constexpr UINT8 IP4_PROTOCOL_TCP = 6;
inline constexpr UINT8 IP4_PROTOCOL_UDP = 17;

inline constexpr UINT32 IP4_ALL_SYSTEMS = 0xE0000001;  // 224.0.0.1
inline constexpr UINT32 IP4_ALL_ROUTERS = 0xE0000002;  // 224.0.0.2
inline constexpr UINT32 IP4_LIMITED_BROADCAST = 0xFFFFFFFF;

// Option types. Bit 7 of the type asks for the option to be copied into every fragment.
inline constexpr UINT8 IP4_OPTION_END = 0;
inline constexpr UINT8 IP4_OPTION_NOP = 1;
inline constexpr UINT8 IP4_OPTION_RECORD_ROUTE = 7;
inline constexpr UINT8 IP4_OPTION_LOOSE_ROUTE = 0x83;
inline constexpr UINT8 IP4_OPTION_STRICT_ROUTE = 0x89;
inline constexpr UINT8 IP4_OPTION_ROUTER_ALERT = 0x94;
inline constexpr UINT8 IP4_OPTION_COPY = 0x80;
// The router alert option (RFC 2113) that IGMP messages carry.
inline constexpr UINT8 IP4_ROUTER_ALERT[4] = {IP4_OPTION_ROUTER_ALERT, 0x04, 0x00, 0x00};

struct __attribute__((packed)) IP4_HEADER {
  UINT8 HeaderLength : 4;  // in 32-bit words
  UINT8 Version : 4;
  UINT8 TypeOfService;
  UINT16 TotalLength;
  UINT16 Identification;
  UINT16 Fragmentation;
  UINT8 TimeToLive;
  UINT8 Protocol;
  UINT16 Checksum;
  UINT32 SourceAddress;
  UINT32 DestinationAddress;
};
static_assert(sizeof(IP4_HEADER) == IP4_HEADER_MIN && alignof(IP4_HEADER) == 1);
static_assert(offsetof(IP4_HEADER, TypeOfService) == 1 && offsetof(IP4_HEADER, TotalLength) == 2);
static_assert(offsetof(IP4_HEADER, Fragmentation) == 6 && offsetof(IP4_HEADER, TimeToLive) == 8);
static_assert(offsetof(IP4_HEADER, Checksum) == 10 && offsetof(IP4_HEADER, SourceAddress) == 12);
static_assert(offsetof(IP4_HEADER, Protocol) == 9 && offsetof(IP4_HEADER, DestinationAddress) == 16);
#if defined(__GNUC__) && !defined(__clang__)
// The length is the low nibble of the first byte, the version the high one (clang cannot yet
// evaluate a bit-field cast at compile time; the wire tests check it there).
namespace ip4_wire_layout {
struct FIRST_BYTES {
  UINT8 Bytes[IP4_HEADER_MIN];
};
inline constexpr IP4_HEADER kHeader = __builtin_bit_cast(IP4_HEADER, FIRST_BYTES{{0x45}});
static_assert(kHeader.HeaderLength == 5 && kHeader.Version == 4);
}  // namespace ip4_wire_layout
#endif

// ---- A header in network order
constexpr UINT32 Ip4WireHeaderBytes(const IP4_HEADER &Header) { return UINT32(Header.HeaderLength) * 4; }
constexpr UINT16 Ip4WireTotalLength(const IP4_HEADER &Header) { return NetToHost16(Header.TotalLength); }
constexpr UINT16 Ip4WireIdentification(const IP4_HEADER &Header) { return NetToHost16(Header.Identification); }
constexpr UINT32 Ip4WireFragmentOffsetBytes(const IP4_HEADER &Header) {
  return UINT32(NetToHost16(Header.Fragmentation) & IP4_OFFSET_MASK) * IP4_FRAGMENT_UNIT;
}
constexpr bool Ip4WireMoreFragments(const IP4_HEADER &Header) {
  return (NetToHost16(Header.Fragmentation) & IP4_FLAG_MORE_FRAGMENTS) != 0;
}
constexpr bool Ip4WireDontFragment(const IP4_HEADER &Header) {
  return (NetToHost16(Header.Fragmentation) & IP4_FLAG_DONT_FRAGMENT) != 0;
}
constexpr UINT32 Ip4WireSource(const IP4_HEADER &Header) { return NetToHost32(Header.SourceAddress); }
constexpr UINT32 Ip4WireDestination(const IP4_HEADER &Header) { return NetToHost32(Header.DestinationAddress); }

// Swaps TotalLength, Identification, Fragmentation and the two addresses between network and
// host order in place (the same operation both ways); returns Header.
IP4_HEADER *Ip4HeaderSwapOrder(IP4_HEADER *Header);

// One received datagram; the pointers point into the bytes parsed.
struct IP4_WIRE_VIEW {
  const IP4_HEADER *Header;
  UINT32 HeaderLength;   // bytes, options included
  UINT32 TotalLength;    // bytes of the datagram: what the packet is to be trimmed to
  const UINT8 *Options;  // null when OptionsLength is 0
  UINT32 OptionsLength;
  const UINT8 *Payload;
  UINT32 PayloadLength;
};

// Reads the header of a datagram of Length bytes (all of them readable at Packet), in the
// order the IPv4 input checks it: Truncated (under 20 bytes); then a TotalLength below Length
// is link padding, left out of the view; BadVersion; BadHeaderLength (below 20 or above
// TotalLength); BadTotalLength (above the bytes received); BadChecksum (a field that is not
// 0 and does not verify; 0 means unchecked). Options are not looked into (Ip4WireNextOption).
NET_CHECK Ip4WireParse(const UINT8 *Packet, UINT32 Length, IP4_WIRE_VIEW *View);

// Writes a header at Buffer from Template (host order, as above) with Options behind it: the
// version and header length follow from OptionsLength, the checksum is computed; the other
// fields are the template's. Returns the header's size, or 0 (nothing written) when Room is
// too small or OptionsLength is above 40 or not a multiple of 4.
UINT32 Ip4WireEmit(UINT8 *Buffer, UINT32 Room, const IP4_HEADER &Template, const UINT8 *Options,
                   UINT32 OptionsLength);

// ---- Options

// One option of a list. Length counts every byte of it, type included; End and No-operation
// are one byte.
struct IP4_OPTION_VIEW {
  UINT8 Type;
  UINT32 Length;
  const UINT8 *Bytes;
};

constexpr bool Ip4OptionCopied(UINT8 Type) { return (Type & IP4_OPTION_COPY) != 0; }

// Reads the option at *Offset of a Length-byte list and moves *Offset past it. At the end of
// the list (an end-of-list byte, or Offset at Length) Option->Type is IP4_OPTION_END and
// *Offset is Length. BadOption when an option other than End and No-operation has no length
// byte, a length below 2, or one that runs past the list; nothing past Length is read.
NET_CHECK Ip4WireNextOption(const UINT8 *Options, UINT32 Length, UINT32 *Offset, IP4_OPTION_VIEW *Option);

// ---- Checksums of the protocols above

// The folded sum (NetChecksum's convention) of the pseudo-header that UDP and TCP checksums
// cover: the two addresses, the protocol and the transport length, host order in.
UINT16 Ip4PseudoHeaderSum(UINT32 Source, UINT32 Destination, UINT8 Protocol, UINT16 Length);
