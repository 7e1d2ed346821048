// UDP datagrams (RFC 768): ports, length and checksum, then the payload. The checksum covers
// the IPv4 pseudo-header (Ip4PseudoHeaderSum) as well; 0 means the sender computed none.
#pragma once

#include <uefi/Types.h>

#include "net/lib/NetDrop.h"
#include "net/wire/WireField.h"

inline constexpr UINT32 UDP_HEADER_SIZE = 8;

struct UDP_HEADER {
  NET_BE16 SourcePort;
  NET_BE16 DestinationPort;
  NET_BE16 Length;
  NET_BE16 Checksum;
};
static_assert(sizeof(UDP_HEADER) == UDP_HEADER_SIZE);
static_assert(offsetof(UDP_HEADER, Length) == 4 && offsetof(UDP_HEADER, Checksum) == 6);

struct UDP_WIRE_VIEW {
  UINT16 SourcePort;
  UINT16 DestinationPort;
  bool Checksummed;  // the sender filled the checksum (and it verified)
  const UINT8 *Payload;
  UINT32 PayloadLength;
};

// Reads a datagram carried in Length bytes of an IPv4 payload from Source to Destination
// (host order). Truncated under 8 bytes; BadLength when the length field is below 8 or above
// Length (bytes past it are padding); BadChecksum when the field is not 0 and does not verify.
NET_CHECK UdpWireParse(const UINT8 *Datagram, UINT32 Length, UINT32 Source, UINT32 Destination, UDP_WIRE_VIEW *View);

// The two halves of UdpWireParse for a datagram whose bytes lie in several blocks (a
// reassembled one): the header's checks against the Length bytes the IPv4 payload holds
// (View->Payload stays null), then the checksum, given the folded sum of the datagram's
// 8 + View->PayloadLength bytes taken with its checksum field as it came.
NET_CHECK UdpWireParseHeader(const UDP_HEADER *Header, UINT32 Length, UDP_WIRE_VIEW *View);
NET_CHECK UdpWireVerifySum(const UDP_WIRE_VIEW &View, UINT16 DatagramSum, UINT32 Source, UINT32 Destination);

// Fills a header for PayloadLength bytes, wherever they lie, whose folded sum is PayloadSum,
// checksum included. PayloadLength must fit a 16-bit length with the header.
VOID UdpWireFillHeader(UDP_HEADER *Header, UINT16 SourcePort, UINT16 DestinationPort, UINT32 PayloadLength,
                       UINT16 PayloadSum, UINT32 Source, UINT32 Destination);

// Writes the header in front of the PayloadLength bytes already at Datagram + 8 and computes
// the checksum over both (a sum of 0 goes out as 0xFFFF). Returns 8, or 0 (nothing written)
// when the datagram would not fit Room or a 16-bit length.
UINT32 UdpWireEmit(UINT8 *Datagram, UINT32 Room, UINT16 SourcePort, UINT16 DestinationPort, UINT32 PayloadLength,
                   UINT32 Source, UINT32 Destination);
