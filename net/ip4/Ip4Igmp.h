// Multicast group membership of a service: IGMP version 2 (RFC 2236) with version 1 reports
// while a version 1 querier is about.
//
// The service keeps one membership per group any of its instances joined (counted by
// joins), plus the all-systems group 224.0.0.1, which it is always a member of and never
// reports. The managed network receives a group's MAC from the first membership that uses
// it until the last one that does goes (groups share MACs: only 23 of the address's bits
// reach it).
//
// Reports: one at once on the first join and a repeat ten ticks later; on a query, one after
// the query's maximum response time in whole ticks (at least one), unless another host's
// report for the group comes first. Leaving the last membership of a group sends a leave to
// 224.0.0.2 when this host sent the group's last report and no version 1 querier was heard
// in the last 400 ticks. Messages go out at time to live 1 with the router alert option.
#pragma once

#include "net/ip4/Ip4Impl.h"

inline constexpr INTN IP4_IGMP_UNSOLICITED_DELAY = 10;  // ticks to the repeat of a join's report
inline constexpr INTN IP4_IGMP_V1_QUERIER_TICKS = 400;  // a version 1 querier's presence
// A version 1 query carries no response time: RFC 2236 section 4 takes it as ten seconds.
inline constexpr UINT8 IP4_IGMP_V1_RESPONSE_TIME = 100;

// Creates the all-systems membership (224.0.0.1) and has the managed network receive its MAC.
EFI_STATUS Ip4IgmpStart(IP4_SERVICE_DATA *IpSb);
// Frees every membership (the service is going).
VOID Ip4IgmpClean(IP4_SERVICE_DATA *IpSb);

// One join or leave of Group (host order) by an instance of the service. Join: EFI_SUCCESS,
// EFI_OUT_OF_RESOURCES or the failure of the report or of the managed network. Leave:
// EFI_NOT_FOUND when the service is not a member.
EFI_STATUS Ip4IgmpJoin(IP4_INSTANCE_DATA *Instance, UINT32 Group);
EFI_STATUS Ip4IgmpLeave(IP4_INSTANCE_DATA *Instance, UINT32 Group);

IP4_MCAST_MEMBERSHIP *Ip4IgmpFind(IP4_SERVICE_DATA *IpSb, UINT32 Group);
// The number of memberships whose multicast MAC is Mac.
UINTN Ip4IgmpMacUsers(IP4_SERVICE_DATA *IpSb, const EFI_MAC_ADDRESS *Mac);
// The group's multicast MAC, from the managed network.
EFI_STATUS Ip4GroupMac(EFI_MANAGED_NETWORK_PROTOCOL *Mnp, UINT32 Group, EFI_MAC_ADDRESS *Mac);

// Sends one IGMP message of Type about Group to Destination (host order).
EFI_STATUS Ip4IgmpSend(IP4_SERVICE_DATA *IpSb, UINT32 Destination, UINT8 Type, UINT32 Group);
// Sends a membership report for Group, version 1 while a version 1 querier is present.
EFI_STATUS Ip4IgmpReport(IP4_SERVICE_DATA *IpSb, UINT32 Group);

// Consumes the packet: an IGMP message for this host. EFI_INVALID_PARAMETER when it was
// malformed (the reason is counted).
EFI_STATUS Ip4IgmpReceive(IP4_SERVICE_DATA *IpSb, IP4_HEADER *Header, NET_BUFFER *Packet);
// One tick: the version 1 querier's presence and the pending reports count down.
VOID Ip4IgmpTick(IP4_SERVICE_DATA *IpSb);
