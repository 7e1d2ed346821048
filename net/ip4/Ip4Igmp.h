// Multicast group membership of a service (IGMP version 2 with version 1 fall-back).
//
// INCOMPLETE: what the service core needs is here: the all-systems membership made at start,
// the lookup the cast classification uses, the group's MAC, and the tick and input entry
// points. Instance joins and leaves, reports, queries and leave messages come with the IGMP
// issue; until then the tick only counts down the version 1 querier and received IGMP
// messages are checked and freed.
#pragma once

#include "net/ip4/Ip4Impl.h"

// Creates the all-systems membership (224.0.0.1) and has the managed network receive its MAC.
EFI_STATUS Ip4IgmpStart(IP4_SERVICE_DATA *IpSb);
// Frees every membership (the service is going).
VOID Ip4IgmpClean(IP4_SERVICE_DATA *IpSb);
IP4_MCAST_MEMBERSHIP *Ip4IgmpFind(IP4_SERVICE_DATA *IpSb, UINT32 Group);
// The group's multicast MAC, from the managed network.
EFI_STATUS Ip4GroupMac(EFI_MANAGED_NETWORK_PROTOCOL *Mnp, UINT32 Group, EFI_MAC_ADDRESS *Mac);
// Consumes the packet: an IGMP message for this host.
EFI_STATUS Ip4IgmpReceive(IP4_SERVICE_DATA *IpSb, IP4_HEADER *Header, NET_BUFFER *Packet);
VOID Ip4IgmpTick(IP4_SERVICE_DATA *IpSb);
