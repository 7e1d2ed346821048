// Ethernet framing (IEEE 802.3, Ethernet II): destination, source, type, payload; no preamble
// and no frame check sequence, as a simple network protocol hands frames over.
//
// The managed network serves any medium whose media header has this layout, whatever the
// size of its addresses, so the parse and emit take the address size; Ethernet's is 6.
#pragma once

#include <uefi/Types.h>

#include "net/lib/NetDrop.h"
#include "net/wire/WireField.h"

inline constexpr UINT32 ETHER_ADDRESS_SIZE = 6;
inline constexpr UINT32 ETHER_HEADER_SIZE = 14;
inline constexpr UINT32 ETHER_MTU = 1500;
inline constexpr UINT32 ETHER_MIN_PAYLOAD = 46;  // shorter payloads are padded by the sender
inline constexpr UINT32 ETHER_MAX_FRAME = ETHER_HEADER_SIZE + ETHER_MTU;

inline constexpr UINT16 ETHER_TYPE_IPV4 = 0x0800;
inline constexpr UINT16 ETHER_TYPE_ARP = 0x0806;
inline constexpr UINT16 ETHER_TYPE_IPV6 = 0x86DD;

inline constexpr UINT8 ETHER_BROADCAST[ETHER_ADDRESS_SIZE] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

struct ETHER_HEADER {
  UINT8 Destination[ETHER_ADDRESS_SIZE];
  UINT8 Source[ETHER_ADDRESS_SIZE];
  NET_BE16 Type;
};
static_assert(sizeof(ETHER_HEADER) == ETHER_HEADER_SIZE);
static_assert(offsetof(ETHER_HEADER, Source) == 6 && offsetof(ETHER_HEADER, Type) == 12);

// One received frame: its addresses and payload point into the frame parsed.
struct ETHER_FRAME_VIEW {
  const UINT8 *Destination;
  const UINT8 *Source;
  UINT16 Type;
  UINT32 HeaderLength;
  const UINT8 *Payload;
  UINT32 PayloadLength;
};

// The media header's size for addresses of AddressSize bytes.
constexpr UINT32 EtherHeaderSize(UINT32 AddressSize) { return 2 * AddressSize + UINT32(sizeof(NET_BE16)); }

// The group bit of the first byte: set for multicast and broadcast addresses.
constexpr bool EtherIsGroupAddress(const UINT8 *Address) { return (Address[0] & 0x01) != 0; }

// Reads the media header of a Length-byte frame with AddressSize-byte addresses (at most the
// 32 of EFI_MAC_ADDRESS). Truncated when the frame is shorter than the header.
NET_CHECK EtherWireParse(const UINT8 *Frame, UINT32 Length, UINT32 AddressSize, ETHER_FRAME_VIEW *View);

// Writes a media header at Buffer; returns its size, or 0 (nothing written) when Room is too
// small.
UINT32 EtherWireEmit(UINT8 *Buffer, UINT32 Room, const UINT8 *Destination, const UINT8 *Source, UINT32 AddressSize,
                     UINT16 Type);

// The Ethernet address a multicast group is received on: for IPv4 01-00-5E and the low 23
// bits of the group (RFC 1112 section 6.4); for IPv6 33-33 and the group's last four bytes
// (RFC 2464 section 7). Mac gets 6 bytes.
VOID EtherMulticastOfIp4(const UINT8 *Group, UINT8 *Mac);
VOID EtherMulticastOfIp6(const UINT8 *Group, UINT8 *Mac);
