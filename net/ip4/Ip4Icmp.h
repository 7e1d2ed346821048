// ICMP (RFC 792) for the service core.
//
// Input hands every message with protocol 1 here. The service answers echo requests itself
// (to the request's source, from the interface output picks), applies redirects to the
// route caches of the instances on the interface the redirected datagram left from, marks
// error messages with EFI_ICMP_ERROR and hands them, and the other queries and replies, to
// the instances whose filters accept them. It never sends an ICMP error of its own.
//
// Every message dropped is counted in the service's Drops with its reason.
#pragma once

#include "net/ip4/Ip4Impl.h"

enum IP4_ICMP_CLASS : UINT8 { IcmpClassInvalid = 0, IcmpClassError = 1, IcmpClassQuery = 2 };

// The class of a message type; types above 16 are invalid.
IP4_ICMP_CLASS Ip4IcmpClassOf(UINT8 Type);

// The (type, code) pairs GetModeData reports.
inline constexpr UINT32 IP4_ICMP_SUPPORTED_TYPE_COUNT = 23;
extern const EFI_IP4_ICMP_TYPE Ip4IcmpSupportedTypes[IP4_ICMP_SUPPORTED_TYPE_COUNT];

// Consumes the packet: an ICMP message for this host, Header its datagram's header (host
// order). EFI_INVALID_PARAMETER when it was dropped as malformed.
EFI_STATUS Ip4IcmpReceive(IP4_SERVICE_DATA *IpSb, IP4_HEADER *Header, NET_BUFFER *Packet);
