// IGMP messages, version 2 with version 1 reports (RFC 2236): type, maximum response time
// (tenths of a second; 0 in a version 1 query), checksum over the message, group address.
// They travel in IPv4 datagrams with protocol 2, time to live 1 and the router alert option
// (IP4_ROUTER_ALERT).
#pragma once

#include <uefi/Types.h>

#include "net/lib/NetDrop.h"
#include "net/wire/WireField.h"

inline constexpr UINT8 IGMP_MEMBERSHIP_QUERY = 0x11;
inline constexpr UINT8 IGMP_V1_MEMBERSHIP_REPORT = 0x12;
inline constexpr UINT8 IGMP_V2_MEMBERSHIP_REPORT = 0x16;
inline constexpr UINT8 IGMP_LEAVE_GROUP = 0x17;
inline constexpr UINT32 IGMP_MESSAGE_SIZE = 8;

struct IGMP_MESSAGE {
  UINT8 Type;
  UINT8 MaxResponseTime;
  NET_BE16 Checksum;
  NET_BE32 GroupAddress;
};
static_assert(sizeof(IGMP_MESSAGE) == IGMP_MESSAGE_SIZE);
static_assert(offsetof(IGMP_MESSAGE, Checksum) == 2 && offsetof(IGMP_MESSAGE, GroupAddress) == 4);

struct IGMP_WIRE_VIEW {
  UINT8 Type;
  UINT8 MaxResponseTime;
  UINT32 GroupAddress;  // host order
};

// Reads a message of Length bytes whose folded sum over all of them is Sum; its first 8 bytes
// are readable at Message. Truncated under 8 bytes; BadChecksum when Sum is not 0xFFFF (IGMP
// has no unchecked form). Bytes past the first 8 are ignored.
NET_CHECK IgmpWireParse(const UINT8 *Message, UINT32 Length, UINT16 Sum, IGMP_WIRE_VIEW *View);

// Writes a message with its checksum; returns 8, or 0 (nothing written) when Room is too small.
UINT32 IgmpWireEmit(UINT8 *Buffer, UINT32 Room, UINT8 Type, UINT8 MaxResponseTime, UINT32 GroupAddress);
