// Address classification over a service's interfaces: what a destination is to one
// interface and to the host, and which interface an address belongs to.
#pragma once

#include "net/ip4/Ip4Impl.h"

// Ip4CastLocalHost, Ip4CastSubnetBroadcast, Ip4CastNetBroadcast or Ip4CastNone, first
// match in that order.
INTN Ip4AddressCastOnInterface(UINT32 Address, const IP4_LINK_IF *Interface);

// The cast type of a received datagram from Src to Dst.
INTN Ip4AddressCastForHost(IP4_SERVICE_DATA *IpSb, UINT32 Dst, UINT32 Src);

// The first configured interface whose subnet holds Address / whose address it is / with that
// address and mask; null when there is none.
IP4_LINK_IF *Ip4FindInterfaceBySubnet(IP4_SERVICE_DATA *IpSb, UINT32 Address);
IP4_LINK_IF *Ip4FindInterfaceByAddress(IP4_SERVICE_DATA *IpSb, UINT32 Address);
IP4_LINK_IF *Ip4FindInterfaceByConfig(IP4_SERVICE_DATA *IpSb, UINT32 Address, UINT32 Mask);

constexpr bool Ip4IsMulticast(UINT32 Address) { return (Address & 0xF0000000u) == 0xE0000000u; }
