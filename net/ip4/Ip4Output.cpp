// Datagram output and fragmentation.
#include "net/ip4/Ip4Output.h"

#include "net/ip4/Ip4Cast.h"
#include "net/ip4/Ip4Ipsec.h"
#include "net/ip4/Ip4Option.h"

UINT16 Ip4NextIdent = 0;

namespace {

// The next hop of a datagram to Dst from Src (host order), or 0 when no route has one.
UINT32 NextHopOf(IP4_SERVICE_DATA *IpSb, IP4_INSTANCE_DATA *Instance, IP4_LINK_IF *Interface, UINT32 Dst, UINT32 Src,
                 UINT32 Gateway) {
  if (Dst == IP4_LIMITED_BROADCAST || Ip4IsBroadcastCast(Ip4AddressCastOnInterface(Dst, Interface)))
    return IP4_LIMITED_BROADCAST;
  if (Ip4IsMulticast(Dst)) return Dst;
  if (Gateway != 0) return Gateway;
  IP4_ROUTE_CACHE_ITEM *route = nullptr;
  if (Instance != nullptr && Instance->RouteSet != nullptr) route = Ip4RouteResolve(Instance->RouteSet, Dst, Src);
  if (route == nullptr && IpSb->PrimaryRoutes != nullptr) route = Ip4RouteResolve(IpSb->PrimaryRoutes, Dst, Src);
  // The service's own packets (echo replies, IGMP) from an interface of static instances:
  // the routes are theirs, the primary set knows nothing of that interface.
  if (route == nullptr && Instance == nullptr) {
    for (IP4_INSTANCE_DATA *bound : IP4_BOUND_INSTANCES(Interface)) {
      if (bound->RouteSet == nullptr) continue;
      route = Ip4RouteResolve(bound->RouteSet, Dst, Src);
      if (route != nullptr) break;
    }
  }
  if (route == nullptr) return 0;
  const UINT32 hop = route->Gateway;
  Ip4RouteCacheItemRelease(route);
  return hop;
}

// Sends the fragments after the first, from the end of the payload back (the last one first,
// the only one without more-fragments), each over its slice of the datagram's storage, then
// cuts the datagram down to its first fragment. On failure the fragments queued are
// cancelled.
EFI_STATUS SendLaterFragments(IP4_LINK_IF *Interface, IP4_INSTANCE_DATA *Instance, NET_BUFFER *Packet, IP4_HEADER *Head,
                              const UINT8 *Options, UINT32 OptionsLength, UINT32 NextHop, UINT32 Step) {
  const UINT32 size = Packet->TotalSize;
  const UINT32 count = (size + Step - 1) / Step - 1;
  UINT32 offset = Step * count;
  UINT32 len = size - offset;
  EFI_STATUS status = EFI_SUCCESS;
  for (UINT32 i = 0; i < count; ++i, offset -= Step, len = Step) {
    NET_BUFFER *fragment = PktBufSlice(Packet, offset, len, IP4_MAX_HEADROOM);
    if (fragment == nullptr) {
      status = EFI_OUT_OF_RESOURCES;
      break;
    }
    Head->Fragmentation = UINT16(((offset / IP4_FRAGMENT_UNIT) & IP4_OFFSET_MASK) | (i > 0 ? IP4_FLAG_MORE_FRAGMENTS : 0));
    status = Ip4BuildHeader(fragment, Head, Options, OptionsLength);
    if (!EFI_ERROR(status))
      status = Ip4LinkSendFrame(Interface, Instance, fragment, NextHop, Ip4LinkDropSentPacket, Packet);
    if (EFI_ERROR(status)) {
      PktBufRelease(fragment);
      break;
    }
  }
  if (EFI_ERROR(status)) {
    Ip4LinkCancelFrames(Interface, status, Ip4LinkCarries, Packet);
    return status;
  }
  PktBufShrink(Packet, size - Step, NET_BUF_TAIL);
  Head->Fragmentation = IP4_FLAG_MORE_FRAGMENTS;
  return EFI_SUCCESS;
}

// The next hop, fragmentation and the frames of a datagram whose interface and header
// template are settled.
EFI_STATUS SendOnLink(IP4_SERVICE_DATA *IpSb, IP4_INSTANCE_DATA *Instance, IP4_LINK_IF *Interface, NET_BUFFER *Packet,
                      IP4_HEADER *Head, UINT8 *Options, UINT32 OptionsLength, UINT32 Gateway, IP4_FRAME_DONE OnDone,
                      VOID *Context) {
  const UINT32 headLength = ((OptionsLength + 3) & ~3u) + IP4_HEADER_MIN;
  const bool raw = Instance != nullptr && Instance->ConfigData.RawData;
  const UINT32 nextHop =
      NextHopOf(IpSb, Instance, Interface, Head->DestinationAddress, Head->SourceAddress, Gateway);
  if (nextHop == 0) return EFI_NOT_FOUND;

  const UINT32 mtu = IpSb->PayloadMax + IP4_HEADER_MIN;
  if (headLength + UINT64(Packet->TotalSize) > mtu) {
    if (raw || mtu < headLength + IP4_FRAGMENT_UNIT) return EFI_BAD_BUFFER_SIZE;
    const UINT32 step = (mtu - headLength) & ~(IP4_FRAGMENT_UNIT - 1);
    EFI_STATUS status = SendLaterFragments(Interface, Instance, Packet, Head, Options, OptionsLength, nextHop, step);
    if (EFI_ERROR(status)) return status;
  }

  EFI_STATUS status = Ip4BuildHeader(Packet, Head, Options, OptionsLength);
  if (!EFI_ERROR(status)) status = Ip4LinkSendFrame(Interface, Instance, Packet, nextHop, OnDone, Context);
  if (EFI_ERROR(status)) Ip4LinkCancelFrames(Interface, status, Ip4LinkCarries, Packet);
  return status;
}

}  // namespace

IP4_LINK_IF *Ip4PickSourceInterface(IP4_SERVICE_DATA *IpSb, UINT32 Dst, UINT32 Src) {
  IP4_LINK_IF *interface = Ip4FindInterfaceBySubnet(IpSb, Dst);
  if (interface != nullptr && interface->LocalAddress != 0) return interface;
  interface = Ip4FindInterfaceByAddress(IpSb, Src);
  if (interface != nullptr && interface->LocalAddress != 0) return interface;
  // The first configured interface with an address, else the last configured one.
  IP4_LINK_IF *choice = nullptr;
  for (IP4_LINK_IF *candidate : IP4_INTERFACES(IpSb)) {
    if (!candidate->Configured) continue;
    if (choice == nullptr || choice->LocalAddress == 0) choice = candidate;
  }
  return choice;
}

EFI_STATUS Ip4BuildHeader(NET_BUFFER *Packet, const IP4_HEADER *Head, const UINT8 *Options, UINT32 OptionsLength) {
  const bool first = (Head->Fragmentation & IP4_OFFSET_MASK) == 0;
  UINT8 options[IP4_OPTIONS_MAX];
  UINT32 optionBytes = sizeof(options);
  if (OptionsLength != 0 && EFI_ERROR(Ip4SelectOptions(Options, OptionsLength, first, options, &optionBytes)))
    return EFI_BAD_BUFFER_SIZE;
  if (OptionsLength == 0) optionBytes = 0;
  DEBUG_ASSERT(((optionBytes % 4) == 0) && (optionBytes + IP4_HEADER_MIN <= IP4_HEADER_MAX));

  const UINT32 headLength = IP4_HEADER_MIN + optionBytes;
  UINT8 *bytes = PktBufGrow(Packet, headLength, NET_BUF_HEAD);
  if (bytes == nullptr) return EFI_BAD_BUFFER_SIZE;
  IP4_HEADER header = *Head;
  header.TotalLength = UINT16(Packet->TotalSize);
  Ip4WireEmit(bytes, headLength, header, options, optionBytes);
  Packet->Ip.Ip4 = reinterpret_cast<IP4_HEADER *>(bytes);
  return EFI_SUCCESS;
}

EFI_STATUS Ip4SendDatagram(IP4_SERVICE_DATA *IpSb, IP4_INSTANCE_DATA *Instance, NET_BUFFER *Packet, IP4_HEADER *Head,
                           UINT8 *Options, UINT32 OptionsLength, UINT32 Gateway, IP4_FRAME_DONE OnDone,
                           VOID *Context) {
  IP4_LINK_IF *interface = nullptr;
  if (Instance != nullptr) {
    interface = Instance->BoundInterface;
    if (interface == nullptr) return EFI_NO_MAPPING;
  } else {
    interface = Ip4PickSourceInterface(IpSb, Head->DestinationAddress, Head->SourceAddress);
    if (interface == nullptr) return EFI_NO_MAPPING;
    if (Head->SourceAddress == 0) Head->SourceAddress = interface->LocalAddress;
  }

  const UINT32 headLength = ((OptionsLength + 3) & ~3u) + IP4_HEADER_MIN;
  const bool raw = Instance != nullptr && Instance->ConfigData.RawData;
  if (!raw) {
    Head->HeaderLength = UINT8(headLength / 4);
    Head->Version = IP4_VERSION;
    Head->Identification = Ip4NextIdent++;
  }

  NET_BUFFER *const original = Packet;
  // An instance's datagram comes from Transmit, whose wrap is the context.
  EFI_STATUS status = Ip4RunIpsec(IpSb, &Head, &Packet, &Options, &OptionsLength, Ip4IpsecOutbound,
                                  Instance != nullptr ? Context : nullptr);
  if (EFI_ERROR(status)) return status;
  status = SendOnLink(IpSb, Instance, interface, Packet, Head, Options, OptionsLength, Gateway, OnDone, Context);
  // IPsec rebuilt the datagram: on success the link has the rebuilt one, which holds the
  // caller's; on failure the caller keeps its own.
  if (Packet != original) PktBufRelease(EFI_ERROR(status) ? Packet : original);
  return status;
}
