// ICMP (RFC 792) for the service core.
//
// INCOMPLETE: the message classes and the input entry point are here. Input checks the
// message, marks error messages with EFI_ICMP_ERROR and hands everything to the instances
// that accept it. Echo replies, redirects and the delivery of errors to the transports come
// with the ICMP issue.
#pragma once

#include "net/ip4/Ip4Impl.h"

enum IP4_ICMP_CLASS : UINT8 { IcmpClassInvalid = 0, IcmpClassQuery = 1, IcmpClassError = 2 };

IP4_ICMP_CLASS Ip4IcmpClassOf(UINT8 Type);

// Consumes the packet: an ICMP message for this host.
EFI_STATUS Ip4IcmpHandle(IP4_SERVICE_DATA *IpSb, IP4_HEADER *Header, NET_BUFFER *Packet);
