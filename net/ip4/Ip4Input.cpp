// Datagram input, validation and delivery to instances.
#include "net/ip4/Ip4Input.h"

#include "net/ip4/Ip4Cast.h"
#include "net/ip4/Ip4Icmp.h"
#include "net/ip4/Ip4Igmp.h"
#include "net/ip4/Ip4Ipsec.h"
#include "net/ip4/Ip4Link.h"
#include "net/ip4/Ip4Option.h"
#include "net/ip4/Ip4Output.h"
#include "net/ip4/Ip4Transmit.h"
#include "net/lib/NetDpc.h"
#include "net/wire/IcmpWire.h"

namespace {

constexpr const CHAR8 *kLayer = "IPv4";

#define QUEUED(Instance) LIST_RECORDS(&(Instance)->ReceivedQueue, NET_BUFFER, ListLink, NET_BUF_SIGNATURE)

EFI_STATUS Refuse(IP4_SERVICE_DATA *IpSb, const NET_CHECK &Check) {
  NetDropRecord(&IpSb->Drops, kLayer, Check);
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS Refuse(IP4_SERVICE_DATA *IpSb, NET_DROP_REASON Reason, UINT32 Expected, UINT32 Came) {
  return Refuse(IpSb, NetCheckFailed(Reason, Expected, Came));
}

// The first data bytes of Packet, and how many lie together there; null without data.
UINT8 *ContiguousHead(NET_BUFFER *Packet, UINT32 *Length) {
  for (UINT32 i = 0; i < Packet->BlockOpNum; ++i) {
    NET_BUFFER_BLOCK_OP &view = Packet->BlockOp[i];
    if (view.Size == 0) continue;
    *Length = view.Size;
    return view.Head;
  }
  return nullptr;
}

// The options behind a header in host order, and their length.
UINT8 *OptionsOf(IP4_HEADER *Header, UINT32 *Length) {
  *Length = Ip4WireHeaderBytes(*Header) - IP4_HEADER_MIN;
  return *Length != 0 ? reinterpret_cast<UINT8 *>(Header) + IP4_HEADER_MIN : nullptr;
}

bool IsZeroHeader(const IP4_HEADER *Header) {
  const auto *bytes = reinterpret_cast<const UINT8 *>(Header);
  for (UINT32 i = 0; i < IP4_HEADER_MIN; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

VOID FreeQueued(IP4_INSTANCE_DATA *Instance, NET_BUFFER *Packet) {
  ListRemove(&Packet->ListLink);
  Instance->ReceivedCount--;
  PktBufRelease(Packet);
}

// A copy of the datagram with its header (network order, options included) rebuilt in front
// of the data, for an instance that reads raw datagrams; the shared packet stays as it is.
NET_BUFFER *RawCopy(NET_BUFFER *Packet, IP4_HEADER *Header, UINT8 *Options, UINT32 OptionsLength) {
  NET_BUFFER *copy = PktBufDeepCopy(Packet, nullptr, IP4_MAX_HEADROOM);
  if (copy == nullptr) return nullptr;
  IP4_HEADER head = *Header;
  if (EFI_ERROR(Ip4BuildHeader(copy, &head, Options, OptionsLength))) {
    PktBufRelease(copy);
    return nullptr;
  }
  return copy;
}

bool HasUnaddressedInterface(IP4_SERVICE_DATA *IpSb) {
  for (IP4_LINK_IF *interface : IP4_INTERFACES(IpSb))
    if (interface->Configured && interface->LocalAddress == 0) return true;
  return false;
}

}  // namespace

EFI_STATUS Ip4ValidateReceived(IP4_SERVICE_DATA *IpSb, NET_BUFFER **Packet, INTN LinkFlags) {
  NET_BUFFER *packet = *Packet;
  // Links hand up one piece per frame; a header split across pieces (a rewritten packet)
  // would have to be gathered first.
  UINT32 contiguous = 0;
  UINT8 *bytes = ContiguousHead(packet, &contiguous);
  if (bytes == nullptr) return Refuse(IpSb, NET_DROP_REASON::Truncated, IP4_HEADER_MIN, 0);
  if (contiguous < packet->TotalSize && contiguous < IP4_HEADER_MAX)
    return Refuse(IpSb, NET_DROP_REASON::Truncated, IP4_HEADER_MAX, contiguous);

  IP4_WIRE_VIEW view;
  const NET_CHECK check = Ip4WireParse(bytes, packet->TotalSize, &view);
  if (!check.Passed()) return Refuse(IpSb, check);
  // What the link added past the datagram (Ethernet's minimum frame) goes.
  PktBufShrink(packet, packet->TotalSize - view.TotalLength, NET_BUF_TAIL);

  IP4_HEADER *header = Ip4HeaderSwapOrder(reinterpret_cast<IP4_HEADER *>(bytes));
  packet->Ip.Ip4 = header;
  IP4_RX_INFO *info = Ip4RxInfoOf(packet);
  info->LinkFlags = LinkFlags;
  info->Cast = Ip4AddressCastForHost(IpSb, header->DestinationAddress, header->SourceAddress);
  info->Start = INTN(header->Fragmentation & IP4_OFFSET_MASK) * IP4_FRAGMENT_UNIT;
  info->Length = INTN(view.PayloadLength);
  info->End = info->Start + info->Length;
  info->TicksLeft = 0;
  info->Status = EFI_SUCCESS;

  // A DHCP client's interface has no address yet, and a server answers to the address it
  // offers (RFC 2131 section 4.1, the broadcast flag clear): that interface takes UDP
  // datagrams to any unicast address, and it alone (Ip4QueueOnInterface).
  if (info->Cast == Ip4CastNone && header->Protocol == IP4_PROTOCOL_UDP && HasUnaddressedInterface(IpSb))
    info->Cast = Ip4CastPromiscuous;
  if (info->Cast == Ip4CastNone) return Refuse(IpSb, NET_DROP_REASON::NotForUs, 0, header->DestinationAddress);
  if (info->End > INTN(IP4_DATAGRAM_MAX))
    return Refuse(IpSb, NET_DROP_REASON::DatagramTooLong, IP4_DATAGRAM_MAX, UINT32(info->End));
  if (view.OptionsLength != 0) {
    const NET_CHECK options = Ip4CheckOptionList(view.Options, view.OptionsLength, true);
    if (!options.Passed()) return Refuse(IpSb, options);
  }
  PktBufShrink(packet, view.HeaderLength, NET_BUF_HEAD);

  const bool more = (header->Fragmentation & IP4_FLAG_MORE_FRAGMENTS) != 0;
  if (!more && info->Start == 0) return EFI_SUCCESS;
  if ((header->Fragmentation & IP4_FLAG_DONT_FRAGMENT) != 0)
    return Refuse(IpSb, NET_DROP_REASON::BadFragment, 0, header->Fragmentation);
  if (more && info->Length % IP4_FRAGMENT_UNIT != 0)
    return Refuse(IpSb, NET_DROP_REASON::BadFragment, IP4_FRAGMENT_UNIT, UINT32(info->Length));

  // Reassembly takes the fragment, and counts its drops itself.
  *Packet = Ip4MergeFragment(&IpSb->Reassembly, packet, &IpSb->Drops);
  return *Packet != nullptr ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

VOID Ip4OnFrameReceived(IP4_INSTANCE_DATA *IpInstance, NET_BUFFER *Packet, EFI_STATUS Status, INTN LinkFlags,
                        VOID *Context) {
  auto *service = static_cast<IP4_SERVICE_DATA *>(Context);
  if (EFI_ERROR(Status) || service->ServiceState == ServiceDestroying) {
    if (Packet != nullptr) {
      NetDropRecord(&service->Drops, kLayer, NetCheckFailed(NET_DROP_REASON::ServiceStopping, 0, Packet->TotalSize));
      PktBufRelease(Packet);
    }
    return;
  }

  EFI_STATUS status = Ip4ValidateReceived(service, &Packet, LinkFlags);
  IP4_HEADER *header = Packet != nullptr ? Packet->Ip.Ip4 : nullptr;
  UINT32 optionsLength = 0;
  UINT8 *options = header != nullptr ? OptionsOf(header, &optionsLength) : nullptr;
  if (!EFI_ERROR(status)) {
    NET_BUFFER *const original = Packet;
    status = Ip4RunIpsec(service, &header, &Packet, &options, &optionsLength, Ip4IpsecInbound, nullptr);
    if (EFI_ERROR(status)) NetDropRecord(&service->Drops, kLayer, NetCheckFailed(NET_DROP_REASON::IpsecRefused, 0, 0));
    // A rebuilt datagram holds the original now.
    if (!EFI_ERROR(status) && Packet != original) PktBufRelease(original);
    // A header IPsec cleared (a tunnel it took apart): the datagram inside is checked afresh.
    if (!EFI_ERROR(status) && IsZeroHeader(header)) status = Ip4ValidateReceived(service, &Packet, LinkFlags);
  }
  if (!EFI_ERROR(status)) {
    header = Packet->Ip.Ip4;
    options = OptionsOf(header, &optionsLength);
    Ip4RxInfoOf(Packet)->Status = EFI_SUCCESS;
    NET_BUFFER *datagram = Packet;
    Packet = nullptr;  // each handler below consumes it
    switch (header->Protocol) {
      case IP4_PROTOCOL_ICMP: Ip4IcmpReceive(service, header, datagram); break;
      case IP4_PROTOCOL_IGMP: Ip4IgmpReceive(service, header, datagram); break;
      default: Ip4DispatchToInstances(service, header, datagram, options, optionsLength); break;
    }
    DpcDispatch();
  }

  if (service->PrimaryInterface != nullptr)
    Ip4LinkStartReceive(service->PrimaryInterface, nullptr, Ip4OnFrameReceived, service);
  if (Packet != nullptr) PktBufRelease(Packet);
}

bool Ip4InstanceAccepts(IP4_INSTANCE_DATA *Instance, IP4_HEADER *Header, NET_BUFFER *Packet) {
  const EFI_IP4_CONFIG_DATA &config = Instance->ConfigData;
  if (config.ReceiveTimeout == 0xFFFFFFFFu) return false;
  if (config.AcceptPromiscuous) return true;

  if (!config.AcceptAnyProtocol) {
    UINT8 protocol = Header->Protocol;
    if (protocol == IP4_PROTOCOL_ICMP && config.DefaultProtocol != IP4_PROTOCOL_ICMP) {
      const UINT8 *type = PktBufByteAt(Packet, 0, nullptr);
      if (type != nullptr && Ip4IcmpClassOf(*type) == IcmpClassError) {
        if (!config.AcceptIcmpErrors) return false;
        // The protocol of the datagram the error quotes.
        const UINT8 *quoted = PktBufByteAt(Packet, ICMP_QUOTED_PROTOCOL_OFFSET, nullptr);
        if (quoted == nullptr) return false;
        protocol = *quoted;
      }
    }
    if (config.DefaultProtocol != protocol) return false;
  }

  const INTN cast = Ip4RxInfoOf(Packet)->Cast;
  if (Ip4IsBroadcastCast(cast)) return config.AcceptBroadcast;
  if (cast != Ip4CastMulticast) return true;
  if (!config.UseDefaultAddress && Instance->BoundInterface->LocalAddress == 0) return true;
  const UINT32 group = HostToNet32(Header->DestinationAddress);
  for (UINT32 i = 0; i < Instance->JoinedGroupCount; ++i)
    if (Instance->JoinedGroups[i] == group) return true;
  return false;
}

namespace {

// Queues Packet on Instance: the record in *Own itself when the caller hands its reference
// over (*Own becomes null), else a clone.
EFI_STATUS Enqueue(IP4_INSTANCE_DATA *Instance, NET_BUFFER *Packet, NET_BUFFER **Own) {
  NET_BUFFER *clone = nullptr;
  if (Own != nullptr && *Own != nullptr) {
    DEBUG_ASSERT(*Own == Packet);
    clone = *Own;
    *Own = nullptr;
  } else {
    clone = PktBufShare(Packet);
  }
  if (clone == nullptr) return EFI_OUT_OF_RESOURCES;
  // In 64 bits: a time-out near the top of its range must not wrap to a short life.
  const UINT64 ticks = (UINT64(Instance->ConfigData.ReceiveTimeout) + 999999) / 1000000;
  Ip4RxInfoOf(clone)->TicksLeft = UINT32(ticks);
  // A consumer that posts no tokens keeps only the newest datagrams.
  if (Instance->ReceivedCount >= IP4_INSTANCE_RX_QUEUE_LIMIT) {
    NetDropRecord(&Instance->Service->Drops, kLayer,
                  NetCheckFailed(NET_DROP_REASON::QueueFull, IP4_INSTANCE_RX_QUEUE_LIMIT, UINT32(Instance->ReceivedCount)));
    FreeQueued(Instance, RECORD_FROM(Instance->ReceivedQueue.ForwardLink, NET_BUFFER, ListLink, NET_BUF_SIGNATURE));
  }
  ListInsertTail(&Instance->ReceivedQueue, &clone->ListLink);
  Instance->ReceivedCount++;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS Ip4QueueOnInstance(IP4_INSTANCE_DATA *Instance, IP4_HEADER *Header, NET_BUFFER *Packet) {
  if (Instance->Phase != Ip4InstanceConfigured) return EFI_NOT_STARTED;
  if (!Ip4InstanceAccepts(Instance, Header, Packet)) return EFI_INVALID_PARAMETER;
  return Enqueue(Instance, Packet, nullptr);
}

UINTN Ip4QueueOnInterface(IP4_SERVICE_DATA *IpSb, IP4_HEADER *Header, NET_BUFFER *Packet, UINT8 *Options,
                          UINT32 OptionsLength, IP4_LINK_IF *Interface, NET_BUFFER **Own) {
  IP4_RX_INFO *info = Ip4RxInfoOf(Packet);
  const INTN saved = info->Cast;
  INTN local = saved;
  if (saved != Ip4CastMulticast && saved != Ip4CastLimitedBroadcast) {
    if (Interface->LocalAddress == 0) {
      local = Ip4CastLocalHost;
    } else {
      local = Ip4AddressCastOnInterface(Header->DestinationAddress, Interface);
      if (local == Ip4CastNone) {
        if (!Interface->PromiscuousActive) return 0;
        local = Ip4CastPromiscuous;
      }
    }
  }

  info->Cast = local;
  UINTN count = 0;
  for (IP4_INSTANCE_DATA *instance : IP4_BOUND_INSTANCES(Interface)) {
    if (instance->ConfigData.RawData) {
      if (instance->Phase != Ip4InstanceConfigured || !Ip4InstanceAccepts(instance, Header, Packet)) continue;
      NET_BUFFER *raw = RawCopy(Packet, Header, Options, OptionsLength);
      if (raw == nullptr) continue;
      if (!EFI_ERROR(Enqueue(instance, raw, &raw))) ++count;
      if (raw != nullptr) PktBufRelease(raw);
      continue;
    }
    if (instance->Phase != Ip4InstanceConfigured || !Ip4InstanceAccepts(instance, Header, Packet)) continue;
    if (!EFI_ERROR(Enqueue(instance, Packet, Own))) ++count;
  }
  info->Cast = saved;
  return count;
}

EFI_STATUS Ip4DispatchToInstances(IP4_SERVICE_DATA *IpSb, IP4_HEADER *Header, NET_BUFFER *Packet, UINT8 *Options,
                                  UINT32 OptionsLength) {
  const UINT32 size = Packet->TotalSize;
  // The first instance to take the datagram gets this record, the others clones of it.
  NET_BUFFER *own = Packet;
  UINTN count = 0;
  for (IP4_LINK_IF *interface : IP4_INTERFACES(IpSb)) {
    if (interface->Configured)
      count += Ip4QueueOnInterface(IpSb, Header, Packet, Options, OptionsLength, interface, &own);
  }
  if (own != nullptr) PktBufRelease(own);
  if (count == 0) {
    NetDropRecord(&IpSb->Drops, kLayer, NetCheckFailed(NET_DROP_REASON::NoReceiver, 1, size));
    return EFI_NOT_FOUND;
  }
  for (IP4_LINK_IF *interface : IP4_INTERFACES(IpSb)) {
    if (interface->Configured) Ip4DeliverOnInterface(IpSb, interface);
  }
  return EFI_SUCCESS;
}

EFI_STATUS Ip4DeliverOnInterface(IP4_SERVICE_DATA *IpSb, IP4_LINK_IF *Interface) {
  for (IP4_INSTANCE_DATA *instance : IP4_BOUND_INSTANCES(Interface)) Ip4DeliverToInstance(instance);
  return EFI_SUCCESS;
}

namespace {

VOID FreeWrap(IP4_RX_WRAP *Wrap) {
  gBS->CloseEvent(Wrap->RxData.RecycleSignal);
  PoolFree(Wrap);
}

// The instance's spare wrap when it has room for Count fragments, else a new one with its
// recycle event; null on exhaustion.
IP4_RX_WRAP *TakeWrap(IP4_INSTANCE_DATA *Instance, UINT32 Count) {
  IP4_RX_WRAP *wrap = nullptr;
  if (!EFI_ERROR(LockAcquireOrFail(&Instance->DeliveredLock))) {
    if (Instance->SpareWrap != nullptr && Instance->SpareWrap->FragmentRoom >= Count) {
      wrap = Instance->SpareWrap;
      Instance->SpareWrap = nullptr;
    }
    LockRelease(&Instance->DeliveredLock);
  }
  if (wrap != nullptr) return wrap;

  const UINT32 room = Count != 0 ? Count : 1;
  const UINTN size = sizeof(IP4_RX_WRAP) + (UINTN(room) - 1) * sizeof(EFI_IP4_FRAGMENT_DATA);
  wrap = static_cast<IP4_RX_WRAP *>(PoolAllocZero(size));
  if (wrap == nullptr) return nullptr;
  if (EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Ip4RxWrapRecycled, wrap, &wrap->RxData.RecycleSignal))) {
    PoolFree(wrap);
    return nullptr;
  }
  wrap->FragmentRoom = room;
  return wrap;
}

}  // namespace

IP4_RX_WRAP *Ip4MakeRxWrap(IP4_INSTANCE_DATA *Instance, NET_BUFFER *Packet) {
  UINT32 count = 0;
  for (UINT32 i = 0; i < Packet->BlockOpNum; ++i) count += Packet->BlockOp[i].Size != 0 ? 1 : 0;
  IP4_RX_WRAP *wrap = TakeWrap(Instance, count);
  if (wrap == nullptr) return nullptr;
  ListInitHead(&wrap->DeliveredLink);
  wrap->IpInstance = Instance;
  wrap->Packet = Packet;
  // A reused wrap carries the last datagram's fields: every one is set again.
  EFI_IP4_RECEIVE_DATA &rx = wrap->RxData;
  if (Instance->ConfigData.RawData) {
    rx.HeaderLength = 0;
    rx.Header = nullptr;
    rx.OptionsLength = 0;
    rx.Options = nullptr;
  } else {
    IP4_HEADER *header = Packet->Ip.Ip4;
    rx.HeaderLength = Ip4WireHeaderBytes(*header);
    rx.Header = reinterpret_cast<EFI_IP4_HEADER *>(Ip4HeaderSwapOrder(header));
    rx.OptionsLength = rx.HeaderLength - IP4_HEADER_MIN;
    rx.Options = rx.OptionsLength != 0 ? reinterpret_cast<UINT8 *>(header) + IP4_HEADER_MIN : nullptr;
  }
  rx.DataLength = Packet->TotalSize;
  rx.FragmentCount = count;
  static_assert(sizeof(NET_FRAG_DESC) == sizeof(EFI_IP4_FRAGMENT_DATA));
  PktBufExportFragments(Packet, reinterpret_cast<NET_FRAG_DESC *>(rx.FragmentTable), &count);
  return wrap;
}

EFI_STATUS Ip4DeliverToInstance(IP4_INSTANCE_DATA *Instance) {
  while (!IsListEmpty(&Instance->ReceivedQueue) && !TokenMapIsEmpty(&Instance->PendingReceives)) {
    NET_BUFFER *packet = RECORD_FROM(Instance->ReceivedQueue.ForwardLink, NET_BUFFER, ListLink, NET_BUF_SIGNATURE);
    IP4_RX_WRAP *wrap = nullptr;
    if (packet->RefCnt == 1 && packet->Vector->RefCnt == 1) {
      // The only holder: the consumer reads the storage the frame came in.
      wrap = Ip4MakeRxWrap(Instance, packet);
      if (wrap == nullptr) return EFI_OUT_OF_RESOURCES;
      ListRemove(&packet->ListLink);
    } else {
      // Shared with other instances: this one gets a copy, its header in the copy's head room.
      const bool raw = Instance->ConfigData.RawData;
      NET_BUFFER *copy = PktBufDeepCopy(packet, nullptr, raw ? 0 : IP4_MAX_HEADROOM);
      if (copy == nullptr) return EFI_OUT_OF_RESOURCES;
      if (!raw) {
        const UINT32 headerLength = Ip4WireHeaderBytes(*packet->Ip.Ip4);
        UINT8 *head = PktBufGrow(copy, headerLength, NET_BUF_HEAD);
        CopyMem(head, packet->Ip.Ip4, headerLength);
        copy->Ip.Ip4 = reinterpret_cast<IP4_HEADER *>(head);
        PktBufShrink(copy, headerLength, NET_BUF_HEAD);
      }
      wrap = Ip4MakeRxWrap(Instance, copy);
      if (wrap == nullptr) {
        PktBufRelease(copy);
        return EFI_OUT_OF_RESOURCES;
      }
      ListRemove(&packet->ListLink);
      PktBufRelease(packet);
    }
    Instance->ReceivedCount--;

    // The consumer's recycle signal runs at TPL_NOTIFY and may come at any moment.
    if (!EFI_ERROR(LockAcquireOrFail(&Instance->DeliveredLock))) {
      ListInsertHead(&Instance->DeliveredList, &wrap->DeliveredLink);
      LockRelease(&Instance->DeliveredLock);
    }
    auto *token = static_cast<EFI_IP4_COMPLETION_TOKEN *>(TokenMapRemoveHead(&Instance->PendingReceives, nullptr));
    token->Status = Ip4RxInfoOf(wrap->Packet)->Status;
    token->Packet.RxData = &wrap->RxData;
    gBS->SignalEvent(token->Event);
  }
  return EFI_SUCCESS;
}

VOID EFIAPI Ip4RxWrapRecycled(EFI_EVENT Event, VOID *Context) {
  auto *wrap = static_cast<IP4_RX_WRAP *>(Context);
  PktBufRelease(wrap->Packet);
  wrap->Packet = nullptr;
  // A wrap whose instance was destroyed meanwhile was detached from it. Otherwise it waits,
  // with its event, for the instance's next datagram, unless another one does already.
  IP4_INSTANCE_DATA *instance = wrap->IpInstance;
  if (instance != nullptr && !EFI_ERROR(LockAcquireOrFail(&instance->DeliveredLock))) {
    ListRemove(&wrap->DeliveredLink);
    const bool kept = instance->SpareWrap == nullptr;
    if (kept) instance->SpareWrap = wrap;
    LockRelease(&instance->DeliveredLock);
    if (kept) return;
  }
  FreeWrap(wrap);
}

VOID Ip4FreeSpareWrap(IP4_INSTANCE_DATA *Instance) {
  if (Instance->SpareWrap == nullptr) return;
  FreeWrap(Instance->SpareWrap);
  Instance->SpareWrap = nullptr;
}

VOID Ip4AgePackets(IP4_SERVICE_DATA *IpSb) {
  Ip4ReasmAge(&IpSb->Reassembly, &IpSb->Drops);
  for (IP4_INSTANCE_DATA *instance : IP4_CHILDREN(IpSb)) {
    for (NET_BUFFER *packet : QUEUED(instance)) {
      IP4_RX_INFO *info = Ip4RxInfoOf(packet);
      if (info->TicksLeft == 0 || --info->TicksLeft > 0) continue;
      NetDropRecord(&IpSb->Drops, kLayer, NetCheckFailed(NET_DROP_REASON::QueueTimeout, 0, packet->TotalSize));
      FreeQueued(instance, packet);
    }
    Ip4AgeSends(instance);
  }
}
