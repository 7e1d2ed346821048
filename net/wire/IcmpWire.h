// ICMP messages (RFC 792): type, code, checksum, four bytes that depend on the type (the
// echo identifier and sequence number, a redirect's gateway), then the body; an error
// message's body starts with the IPv4 header of the datagram it is about.
#pragma once

#include <uefi/Types.h>

#include "net/lib/NetDrop.h"
#include "net/wire/Ip4Wire.h"
#include "net/wire/WireField.h"

inline constexpr UINT8 ICMP_ECHO_REPLY = 0;
inline constexpr UINT8 ICMP_DESTINATION_UNREACHABLE = 3;
inline constexpr UINT8 ICMP_SOURCE_QUENCH = 4;
inline constexpr UINT8 ICMP_REDIRECT = 5;
inline constexpr UINT8 ICMP_ECHO_REQUEST = 8;
inline constexpr UINT8 ICMP_TIME_EXCEEDED = 11;
inline constexpr UINT8 ICMP_PARAMETER_PROBLEM = 12;
inline constexpr UINT8 ICMP_TIMESTAMP = 13;
inline constexpr UINT8 ICMP_TIMESTAMP_REPLY = 14;
inline constexpr UINT8 ICMP_INFORMATION_REQUEST = 15;
inline constexpr UINT8 ICMP_INFORMATION_REPLY = 16;
inline constexpr UINT8 ICMP_TYPE_MAX = ICMP_INFORMATION_REPLY;

inline constexpr UINT32 ICMP_HEADER_SIZE = 4;
inline constexpr UINT32 ICMP_MESSAGE_HEADER_SIZE = 8;
// An error message: its header and the quoted IPv4 header without options.
inline constexpr UINT32 ICMP_ERROR_MIN = ICMP_MESSAGE_HEADER_SIZE + IP4_HEADER_MIN;
// Where an error or a redirect quotes the datagram it is about, and where a redirect names the
// gateway to use.
inline constexpr UINT32 ICMP_QUOTED_HEADER_OFFSET = ICMP_MESSAGE_HEADER_SIZE;
inline constexpr UINT32 ICMP_QUOTED_PROTOCOL_OFFSET = ICMP_QUOTED_HEADER_OFFSET + offsetof(IP4_HEADER, Protocol);
inline constexpr UINT32 ICMP_QUOTED_SOURCE_OFFSET = ICMP_QUOTED_HEADER_OFFSET + offsetof(IP4_HEADER, SourceAddress);
inline constexpr UINT32 ICMP_QUOTED_DESTINATION_OFFSET =
    ICMP_QUOTED_HEADER_OFFSET + offsetof(IP4_HEADER, DestinationAddress);
inline constexpr UINT32 ICMP_REDIRECT_GATEWAY_OFFSET = ICMP_HEADER_SIZE;

struct ICMP_HEADER {
  UINT8 Type;
  UINT8 Code;
  NET_BE16 Checksum;
};
static_assert(sizeof(ICMP_HEADER) == ICMP_HEADER_SIZE);

struct ICMP_ECHO_HEADER {
  UINT8 Type;
  UINT8 Code;
  NET_BE16 Checksum;
  NET_BE16 Identifier;
  NET_BE16 Sequence;
};
static_assert(sizeof(ICMP_ECHO_HEADER) == ICMP_MESSAGE_HEADER_SIZE);
static_assert(offsetof(ICMP_ECHO_HEADER, Identifier) == 4 && offsetof(ICMP_ECHO_HEADER, Sequence) == 6);

// One received message; the pointers point into it.
struct ICMP_WIRE_VIEW {
  UINT8 Type;
  UINT8 Code;
  const UINT8 *Rest;  // the four type-dependent bytes, or null in a message shorter than 8
  const UINT8 *Body;  // what follows them (null with Rest), BodyLength bytes
  UINT32 BodyLength;
};

// Reads a message of Length bytes whose folded sum over all of them is Sum (InetSumBlock, or
// PktBufInetSum when the message spans several blocks); at least its first 8 bytes, or all
// of a shorter one, are readable at Message. Truncated under 4 bytes; BadChecksum when the
// checksum field is not 0 and Sum is not 0xFFFF (0 means unchecked).
NET_CHECK IcmpWireParse(const UINT8 *Message, UINT32 Length, UINT16 Sum, ICMP_WIRE_VIEW *View);

// Fills the checksum field of a Length-byte message (at least 4 bytes) whose other bytes are
// final.
VOID IcmpWireSetChecksum(UINT8 *Message, UINT32 Length);

// Writes an echo message (request or reply) with DataLength bytes of Data and its checksum.
// Returns its size, or 0 (nothing written) when Room is too small.
UINT32 IcmpWireEmitEcho(UINT8 *Buffer, UINT32 Room, UINT8 Type, UINT8 Code, UINT16 Identifier, UINT16 Sequence,
                        const UINT8 *Data, UINT32 DataLength);
