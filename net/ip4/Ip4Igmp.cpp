// Multicast group membership. INCOMPLETE: see Ip4Igmp.h.
#include "net/ip4/Ip4Igmp.h"

#include "net/lib/NetChecksum.h"
#include "net/wire/IgmpWire.h"

#define MEMBERSHIPS(IpSb) \
  LIST_RECORDS(&(IpSb)->IgmpState.Memberships, IP4_MCAST_MEMBERSHIP, MembershipLink, RECORD_NO_SIGNATURE)

EFI_STATUS Ip4GroupMac(EFI_MANAGED_NETWORK_PROTOCOL *Mnp, UINT32 Group, EFI_MAC_ADDRESS *Mac) {
  EFI_IP_ADDRESS address;
  ZeroMem(&address, sizeof(address));
  WriteBigEndian32(address.v4.Addr, Group);
  return Mnp->McastIpToMac(Mnp, FALSE, &address, Mac);
}

EFI_STATUS Ip4IgmpStart(IP4_SERVICE_DATA *IpSb) {
  auto *group = PoolNewZero<IP4_MCAST_MEMBERSHIP>();
  if (group == nullptr) return EFI_OUT_OF_RESOURCES;
  group->RefCnt = 1;
  group->GroupAddr = IP4_ALL_SYSTEMS;
  EFI_STATUS status = Ip4GroupMac(IpSb->MnpProtocol, group->GroupAddr, &group->GroupMac);
  if (!EFI_ERROR(status)) status = IpSb->MnpProtocol->Groups(IpSb->MnpProtocol, TRUE, &group->GroupMac);
  if (EFI_ERROR(status) && status != EFI_ALREADY_STARTED) {
    PoolFree(group);
    return status;
  }
  ListInsertHead(&IpSb->IgmpState.Memberships, &group->MembershipLink);
  return EFI_SUCCESS;
}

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

EFI_STATUS Ip4IgmpReceive(IP4_SERVICE_DATA *IpSb, IP4_HEADER *Header, NET_BUFFER *Packet) {
  UINT8 message[IGMP_MESSAGE_SIZE] = {};
  PktBufCopyOut(Packet, 0, sizeof(message), message);
  IGMP_WIRE_VIEW view;
  const NET_CHECK check = IgmpWireParse(message, Packet->TotalSize, PktBufInetSum(Packet), &view);
  NetDropRecord(&IpSb->Drops, "IGMP", check);
  PktBufRelease(Packet);
  return check.Passed() ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

VOID Ip4IgmpTick(IP4_SERVICE_DATA *IpSb) {
  if (IpSb->IgmpState.V1QuerierTicks > 0) IpSb->IgmpState.V1QuerierTicks--;
}
