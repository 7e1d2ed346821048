// One received ARP packet (RFC 826): what we know of the sender is brought up to date first,
// then a request for one of our addresses is answered. A packet that changes nothing is a
// drop, counted with its reason.
#include "platform/drivers/arp/ArpImpl.h"

namespace {

bool IsZero(const UINT8 *Bytes, UINTN Length) {
  for (UINTN i = 0; i < Length; ++i)
    if (Bytes[i] != 0) return false;
  return true;
}

ARP_INSTANCE_DATA *InstanceForStation(ARP_SERVICE_DATA *Service, const UINT8 *SwAddress) {
  for (ARP_INSTANCE_DATA *instance : ArpChildren(Service)) {
    if (instance->Configured && !instance->Destroying &&
        CompareMem(instance->Station, SwAddress, ARP_IPV4_ADDRESS_SIZE) == 0)
      return instance;
  }
  return nullptr;
}

VOID Drop(ARP_SERVICE_DATA *Service, const NET_CHECK &Check) { NetDropRecord(&Service->Drops, "ARP", Check); }

// The sender's checks before anything is learnt from it.
NET_CHECK CheckSender(ARP_SERVICE_DATA *Service, const ARP_IPV4_VIEW &Packet) {
  const UINT32 hw = Service->HwAddressSize;
  // A group address never owns a protocol address, and our own packets teach nothing.
  if (EtherIsGroupAddress(Packet.SenderHw)) return NetCheckFailed(NET_DROP_REASON::GroupSender, 0, Packet.SenderHw[0]);
  if (CompareMem(Packet.SenderHw, Service->StationMac.Addr, hw) == 0)
    return NetCheckFailed(NET_DROP_REASON::OwnSender, 0, 0);
  if (ArpCacheDenied(&Service->Cache, Packet.SenderIp, Packet.SenderHw))
    return NetCheckFailed(NET_DROP_REASON::Denied, 0, ReadBigEndian32(Packet.SenderIp));
  return NetCheckPassed();
}

// Brings the cache and the pending resolutions up to date with the sender; true when it
// knew (or waited for) the sender.
bool Merge(ARP_SERVICE_DATA *Service, const ARP_IPV4_VIEW &Packet) {
  ARP_CACHE *cache = &Service->Cache;
  bool merged = false;
  if (ARP_CACHE_ENTRY *entry = ArpCacheFindSw(&cache->Resolved, Packet.SenderIp)) {
    if (!entry->Static) {
      CopyMem(entry->HwAddress.Addr, Packet.SenderHw, Service->HwAddressSize);
      entry->Remaining = entry->Lifetime;
    }
    merged = true;
  }
  if (ARP_CACHE_ENTRY *pending = ArpCacheFindSw(&cache->Pending, Packet.SenderIp)) {
    ArpCacheUnlink(cache, &cache->Pending, pending);
    if (!merged) ArpCacheAddResolved(cache, Packet.SenderIp, Packet.SenderHw, UINT32(pending->Lifetime));
    merged = true;
    ArpFinishPending(Service, pending, Packet.SenderHw);
  }
  return merged;
}

}  // namespace

VOID ArpProcessPacket(ARP_SERVICE_DATA *Service, const UINT8 *Packet, UINT32 Length) {
  ARP_IPV4_VIEW packet{};
  NET_CHECK check = ArpWireParse(Packet, Length, Service->HwType, UINT8(Service->HwAddressSize), &packet);
  if (check.Passed()) check = CheckSender(Service, packet);
  if (!check.Passed()) {
    Drop(Service, check);
    return;
  }

  // RFC 826: update what we know of the sender first. A sender of 0.0.0.0 (a probe) and a
  // sender claiming one of our own addresses are never learnt.
  const bool zeroSender = IsZero(packet.SenderIp, ARP_IPV4_ADDRESS_SIZE);
  const bool claimsOurs = InstanceForStation(Service, packet.SenderIp) != nullptr;
  const bool learnable = !zeroSender && !claimsOurs;
  const bool merged = learnable && Merge(Service, packet);

  // Then, when the packet is for one of our addresses, learn the sender and answer.
  ARP_INSTANCE_DATA *target = InstanceForStation(Service, packet.TargetIp);
  if (target == nullptr) {
    if (!merged) Drop(Service, NetCheckFailed(NET_DROP_REASON::NotForUs, 0, ReadBigEndian32(packet.TargetIp)));
    return;
  }
  if (learnable && !merged) ArpCacheAddResolved(&Service->Cache, packet.SenderIp, packet.SenderHw, target->EntryTimeOut);
  if (packet.Operation == ARP_OPERATION_REQUEST) {
    ArpSendPacket(Service, ARP_OPERATION_REPLY, target->Station, packet.SenderHw, packet.SenderIp, packet.SenderHw);
  } else if (!learnable) {
    // A reply to us that teaches nothing: someone answers for one of our addresses, or for none.
    Drop(Service, NetCheckFailed(claimsOurs ? NET_DROP_REASON::AddressConflict : NET_DROP_REASON::ZeroSender, 0,
                                 ReadBigEndian32(packet.SenderIp)));
  }
}
