// Multicast group membership of a service (IGMP version 2 with version 1 fall-back).
#include "net/ip4/Ip4Igmp.h"

#include "net/ip4/Ip4Link.h"
#include "net/ip4/Ip4Output.h"
#include "net/lib/NetChecksum.h"
#include "net/wire/IgmpWire.h"

// Tracks which multicast groups a service belongs to and tells routers about them. Each membership
// record counts its joins and holds the group's MAC, a countdown to its next report and whether we
// were the last to report it. Join and Leave change the records and the managed network's receive
// filter, received queries start countdowns, and Ip4IgmpTick runs them down and sends the reports.
// V1QuerierTicks is shared by all of this: while it is above zero, reports use the version 1 type
// and no leave is sent.
#define MEMBERSHIPS(IpSb) \
  LIST_RECORDS(&(IpSb)->IgmpState.Memberships, IP4_MCAST_MEMBERSHIP, MembershipLink, RECORD_NO_SIGNATURE)

namespace {

constexpr const CHAR8 *kLayer = "IGMP";

// The managed network already receiving the MAC is no failure: another protocol of ours, or
// a group sharing the MAC, asked first.
EFI_STATUS ReceiveMac(IP4_SERVICE_DATA *IpSb, EFI_MAC_ADDRESS *Mac) {
  const EFI_STATUS status = IpSb->MnpProtocol->Groups(IpSb->MnpProtocol, TRUE, Mac);
  return status == EFI_ALREADY_STARTED ? EFI_SUCCESS : status;
}

// A query's maximum response time in whole ticks: the pending report is due no later.
VOID ScheduleReports(IP4_SERVICE_DATA *IpSb, const IGMP_WIRE_VIEW &Query) {
  UINT8 responseTime = Query.MaxResponseTime;
  // A version 1 query carries zero here. It is noted before the all-systems return, so that it
  // counts whatever group the query names.
  if (responseTime == 0) {
    IpSb->IgmpState.V1QuerierTicks = IP4_IGMP_V1_QUERIER_TICKS;
    responseTime = IP4_IGMP_V1_RESPONSE_TIME;
  }
  // RFC 2236 section 6: the all-systems group is never reported.
  if (Query.GroupAddress == IP4_ALL_SYSTEMS) return;
  // The field is in tenths of a second: 100 gives 10 ticks, while 5 gives 0, which is raised to 1
  // below because 0 means no report is pending.
  const INTN delay = responseTime / 10;
  for (IP4_MCAST_MEMBERSHIP *group : MEMBERSHIPS(IpSb)) {
    if (group->GroupAddr == IP4_ALL_SYSTEMS) continue;
    // Group zero is a general query and concerns every membership.
    if (Query.GroupAddress != 0 && Query.GroupAddress != group->GroupAddr) continue;
    // A countdown is only ever shortened: with a delay of 10, one at 3 stays, while one at 12 or
    // an idle one becomes 10.
    if (group->DelayTime == 0 || group->DelayTime > delay) group->DelayTime = delay > 0 ? delay : 1;
  }
}

// Another host reported the group: our pending report would say the same (RFC 2236 section 3).
VOID SuppressReport(IP4_SERVICE_DATA *IpSb, UINT32 Group) {
  IP4_MCAST_MEMBERSHIP *group = Ip4IgmpFind(IpSb, Group);
  // With no report pending there is nothing to suppress, and ReportedByUs keeps its value.
  if (group == nullptr || group->DelayTime <= 0) return;
  group->DelayTime = 0;
  // The other host now stands as the last reporter, so Ip4IgmpLeave will send no leave message for
  // this group.
  group->ReportedByUs = FALSE;
}

}  // namespace

// Group is in host order and goes out in network byte order; FALSE selects IPv4 for the
// conversion.
EFI_STATUS Ip4GroupMac(EFI_MANAGED_NETWORK_PROTOCOL *Mnp, UINT32 Group, EFI_MAC_ADDRESS *Mac) {
  EFI_IP_ADDRESS address;
  ZeroMem(&address, sizeof(address));
  WriteBigEndian32(address.v4.Addr, Group);
  return Mnp->McastIpToMac(Mnp, FALSE, &address, Mac);
}

// Joins the all-systems group for the service itself. DelayTime and ReportedByUs stay zero, so
// neither a report nor a leave is sent for it.
EFI_STATUS Ip4IgmpStart(IP4_SERVICE_DATA *IpSb) {
  auto *group = PoolNewZero<IP4_MCAST_MEMBERSHIP>();
  if (group == nullptr) return EFI_OUT_OF_RESOURCES;
  group->RefCnt = 1;
  group->GroupAddr = IP4_ALL_SYSTEMS;
  EFI_STATUS status = Ip4GroupMac(IpSb->MnpProtocol, group->GroupAddr, &group->GroupMac);
  if (!EFI_ERROR(status)) status = ReceiveMac(IpSb, &group->GroupMac);
  if (EFI_ERROR(status)) {
    PoolFree(group);
    return status;
  }
  ListInsertHead(&IpSb->IgmpState.Memberships, &group->MembershipLink);
  return EFI_SUCCESS;
}

// Only frees the records: it sends no leave and leaves the MAC filter as it is. The loop frees the
// record it stands on, so the list walk must fetch the next one beforehand.
VOID Ip4IgmpClean(IP4_SERVICE_DATA *IpSb) {
  for (IP4_MCAST_MEMBERSHIP *group : MEMBERSHIPS(IpSb)) {
    ListRemove(&group->MembershipLink);
    PoolFree(group);
  }
}

IP4_MCAST_MEMBERSHIP *Ip4IgmpFind(IP4_SERVICE_DATA *IpSb, UINT32 Group) {
  for (IP4_MCAST_MEMBERSHIP *group : MEMBERSHIPS(IpSb))
    if (group->GroupAddr == Group) return group;
  return nullptr;
}

UINTN Ip4IgmpMacUsers(IP4_SERVICE_DATA *IpSb, const EFI_MAC_ADDRESS *Mac) {
  UINTN users = 0;
  for (IP4_MCAST_MEMBERSHIP *group : MEMBERSHIPS(IpSb))
    if (CompareMem(&group->GroupMac, Mac, sizeof(*Mac)) == 0) ++users;
  return users;
}

EFI_STATUS Ip4IgmpJoin(IP4_INSTANCE_DATA *Instance, UINT32 Group) {
  IP4_SERVICE_DATA *service = Instance->Service;
  if (IP4_MCAST_MEMBERSHIP *existing = Ip4IgmpFind(service, Group)) {
    // The count may rise from 0 here, when an earlier leave had to keep the record.
    existing->RefCnt++;
    return EFI_SUCCESS;
  }
  auto *group = PoolNewZero<IP4_MCAST_MEMBERSHIP>();
  if (group == nullptr) return EFI_OUT_OF_RESOURCES;
  group->RefCnt = 1;
  group->GroupAddr = Group;
  // Ip4IgmpTick repeats the report after this many ticks, in case the one sent below is lost.
  group->DelayTime = IP4_IGMP_UNSOLICITED_DELAY;
  group->ReportedByUs = TRUE;
  EFI_STATUS status = Ip4GroupMac(service->MnpProtocol, Group, &group->GroupMac);
  if (!EFI_ERROR(status)) status = Ip4IgmpReport(service, Group);
  if (!EFI_ERROR(status)) status = ReceiveMac(service, &group->GroupMac);
  // The record is linked only after every step has worked, so on failure it can simply be freed.
  if (EFI_ERROR(status)) {
    PoolFree(group);
    return status;
  }
  ListInsertHead(&service->IgmpState.Memberships, &group->MembershipLink);
  return EFI_SUCCESS;
}

EFI_STATUS Ip4IgmpLeave(IP4_INSTANCE_DATA *Instance, UINT32 Group) {
  IP4_SERVICE_DATA *service = Instance->Service;
  IP4_MCAST_MEMBERSHIP *group = Ip4IgmpFind(service, Group);
  if (group == nullptr) return EFI_NOT_FOUND;
  // The count may already be 0 after a leave that failed below; the test keeps it from going under
  // and lets the release be tried again.
  if (group->RefCnt > 0) group->RefCnt--;
  if (group->RefCnt > 0) return EFI_SUCCESS;

  // The count includes this group, so 1 means no other group needs the MAC.
  if (Ip4IgmpMacUsers(service, &group->GroupMac) == 1) {
    // Kept with no joins when the managed network will not let go of the MAC: a later join
    // finds it still received.
    const EFI_STATUS status = service->MnpProtocol->Groups(service->MnpProtocol, FALSE, &group->GroupMac);
    // EFI_NOT_FOUND means the MAC was no longer being received, which is what was wanted.
    if (EFI_ERROR(status) && status != EFI_NOT_FOUND) return status;
  }
  // RFC 2236 section 3: a version 1 querier does not know the leave message.
  if (group->ReportedByUs && service->IgmpState.V1QuerierTicks == 0)
    Ip4IgmpSend(service, IP4_ALL_ROUTERS, IGMP_LEAVE_GROUP, Group);
  ListRemove(&group->MembershipLink);
  PoolFree(group);
  return EFI_SUCCESS;
}

EFI_STATUS Ip4IgmpReport(IP4_SERVICE_DATA *IpSb, UINT32 Group) {
  const UINT8 type = IpSb->IgmpState.V1QuerierTicks > 0 ? IGMP_V1_MEMBERSHIP_REPORT : IGMP_V2_MEMBERSHIP_REPORT;
  return Ip4IgmpSend(IpSb, Group, type, Group);
}

EFI_STATUS Ip4IgmpSend(IP4_SERVICE_DATA *IpSb, UINT32 Destination, UINT8 Type, UINT32 Group) {
  NET_BUFFER *packet = PktBufCreate(IP4_MAX_HEADROOM + IGMP_MESSAGE_SIZE);
  if (packet == nullptr) return EFI_OUT_OF_RESOURCES;
  // The room is reserved in front so that the lower headers can be put before the message without
  // moving it.
  PktBufReserveHead(packet, IP4_MAX_HEADROOM);
  UINT8 *message = PktBufGrow(packet, IGMP_MESSAGE_SIZE, NET_BUF_TAIL);
  if (message == nullptr) {
    PktBufRelease(packet);
    return EFI_OUT_OF_RESOURCES;
  }
  IgmpWireEmit(message, IGMP_MESSAGE_SIZE, Type, 0, Group);

  IP4_HEADER head = {};
  // Membership messages concern only the local link; a router must not forward them.
  head.TimeToLive = 1;
  head.Protocol = IP4_PROTOCOL_IGMP;
  head.DestinationAddress = Destination;
  UINT8 alert[sizeof(IP4_ROUTER_ALERT)];
  CopyMem(alert, IP4_ROUTER_ALERT, sizeof(alert));
  const EFI_STATUS status =
      Ip4SendDatagram(IpSb, nullptr, packet, &head, alert, sizeof(alert), 0, Ip4LinkDropSentPacket, nullptr);
  // The packet is still ours when the send fails; otherwise it is left to the
  // Ip4LinkDropSentPacket callback.
  if (EFI_ERROR(status)) PktBufRelease(packet);
  return status;
}

EFI_STATUS Ip4IgmpReceive(IP4_SERVICE_DATA *IpSb, IP4_HEADER *Header, NET_BUFFER *Packet) {
  UINT8 message[IGMP_MESSAGE_SIZE] = {};
  // A short message leaves zeros in the buffer; the parser is given the real size to judge it by.
  PktBufCopyOut(Packet, 0, sizeof(message), message);
  IGMP_WIRE_VIEW view;
  NET_CHECK check = IgmpWireParse(message, Packet->TotalSize, PktBufInetSum(Packet), &view);
  if (check.Passed()) {
    switch (view.Type) {
      case IGMP_MEMBERSHIP_QUERY: ScheduleReports(IpSb, view); break;
      case IGMP_V1_MEMBERSHIP_REPORT:
      case IGMP_V2_MEMBERSHIP_REPORT: SuppressReport(IpSb, view.GroupAddress); break;
      default: check = NetCheckFailed(NET_DROP_REASON::UnknownType, IGMP_MEMBERSHIP_QUERY, view.Type); break;
    }
  }
  NetDropRecord(&IpSb->Drops, kLayer, check);
  PktBufRelease(Packet);
  // A type we take no part in is no fault of the message.
  return check.Passed() || check.Reason == NET_DROP_REASON::UnknownType ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

VOID Ip4IgmpTick(IP4_SERVICE_DATA *IpSb) {
  // Each version 1 query refills this; once it runs out, reports and leaves go back to version 2.
  if (IpSb->IgmpState.V1QuerierTicks > 0) IpSb->IgmpState.V1QuerierTicks--;
  for (IP4_MCAST_MEMBERSHIP *group : MEMBERSHIPS(IpSb)) {
    // Idle groups are skipped, and a running countdown sends only on reaching zero: 3 becomes 2
    // and waits, 1 becomes 0 and reports.
    if (group->DelayTime <= 0 || --group->DelayTime > 0) continue;
    Ip4IgmpReport(IpSb, group->GroupAddr);
    group->ReportedByUs = TRUE;
  }
}
