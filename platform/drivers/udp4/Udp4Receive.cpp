// One datagram or ICMP error from a child's IPv4 child: checked, matched against the child's
// configuration, and handed to its oldest receive token without copying the payload.
#include "net/lib/NetChecksum.h"
#include "net/wire/IcmpWire.h"
#include "net/wire/Ip4Wire.h"
#include "platform/drivers/udp4/Udp4Impl.h"

namespace {

constexpr const CHAR8 *kLayer = "UDP4";

UINT32 HostAddress(const EFI_IPv4_ADDRESS &Address) { return ReadBigEndian32(Address.Addr); }

const EFI_UDP4_FRAGMENT_DATA *FragmentsOf(const EFI_IP4_RECEIVE_DATA *RxData) {
  return reinterpret_cast<const EFI_UDP4_FRAGMENT_DATA *>(RxData->FragmentTable);
}

// Copies up to Length bytes from the start of the fragments; returns how many there were.
UINT32 CopyHead(const EFI_IP4_RECEIVE_DATA *RxData, UINT8 *Out, UINT32 Length) {
  UINT32 copied = 0;
  for (UINT32 i = 0; i < RxData->FragmentCount && copied < Length; ++i) {
    const EFI_IP4_FRAGMENT_DATA &fragment = RxData->FragmentTable[i];
    const UINT32 take = Length - copied < fragment.FragmentLength ? Length - copied : fragment.FragmentLength;
    CopyMem(Out + copied, fragment.FragmentBuffer, take);
    copied += take;
  }
  return copied;
}

VOID Recycle(EFI_IP4_RECEIVE_DATA *RxData) { gBS->SignalEvent(RxData->RecycleSignal); }

VOID Drop(UDP4_INSTANCE_DATA *Instance, EFI_IP4_RECEIVE_DATA *RxData, const NET_CHECK &Check) {
  NetDropRecord(&Instance->Service->Drops, kLayer, Check);
  Recycle(RxData);
}

VOID EFIAPI RxRecycled(EFI_EVENT Event, VOID *Context) {
  auto *wrap = static_cast<UDP4_RX_WRAP *>(Context);
  gBS->SignalEvent(wrap->IpRecycle);
  wrap->IpRecycle = nullptr;
  UDP4_INSTANCE_DATA *instance = wrap->Instance;
  if (instance == nullptr) {
    gBS->CloseEvent(wrap->RxData.RecycleSignal);
    PoolFree(wrap);
    return;
  }
  ListRemove(&wrap->Link);
  if (instance->FreeWrapCount < UDP4_RX_WRAP_CACHE) {
    ListInsertHead(&instance->FreeWraps, &wrap->Link);
    instance->FreeWrapCount++;
    return;
  }
  gBS->CloseEvent(wrap->RxData.RecycleSignal);
  PoolFree(wrap);
}

// A wrap with room for Fragments entries: a cached one, or a new one.
UDP4_RX_WRAP *TakeWrap(UDP4_INSTANCE_DATA *Instance, UINT32 Fragments) {
  {
    TplScope level(TPL_NOTIFY);
    if (!IsListEmpty(&Instance->FreeWraps)) {
      UDP4_RX_WRAP *wrap = RECORD_FROM(Instance->FreeWraps.ForwardLink, UDP4_RX_WRAP, Link, RECORD_NO_SIGNATURE);
      if (wrap->FragmentRoom >= Fragments) {
        ListRemove(&wrap->Link);
        Instance->FreeWrapCount--;
        return wrap;
      }
    }
  }
  // Room for a few fragments more than asked, so that the wrap serves again.
  const UINT32 room = Fragments < 4 ? 4 : Fragments;
  auto *wrap = static_cast<UDP4_RX_WRAP *>(
      PoolAllocZero(sizeof(UDP4_RX_WRAP) + (room - 1) * sizeof(EFI_UDP4_FRAGMENT_DATA)));
  if (wrap == nullptr) return nullptr;
  if (EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, RxRecycled, wrap, &wrap->RxData.RecycleSignal))) {
    PoolFree(wrap);
    return nullptr;
  }
  wrap->FragmentRoom = room;
  return wrap;
}

bool Accepts(const UDP4_INSTANCE_DATA *Instance, const UDP_WIRE_VIEW &View, UINT32 Source) {
  const EFI_UDP4_CONFIG_DATA &config = Instance->ConfigData;
  if (config.AcceptPromiscuous) return true;
  if (!config.AcceptAnyPort && View.DestinationPort != config.StationPort) return false;
  if (config.RemotePort != 0 && View.SourcePort != config.RemotePort) return false;
  const UINT32 remote = HostAddress(config.RemoteAddress);
  return remote == 0 || Source == remote;
}

// Hands the payload (Length bytes past the header) to the oldest receive token.
VOID Deliver(UDP4_INSTANCE_DATA *Instance, EFI_IP4_RECEIVE_DATA *RxData, const UDP_WIRE_VIEW &View, UINT32 Source,
             UINT32 Destination) {
  if (TokenMapIsEmpty(&Instance->RxTokens))
    return Drop(Instance, RxData, NetCheckFailed(NET_DROP_REASON::NoReceiver, 1, 0));
  UDP4_RX_WRAP *wrap = TakeWrap(Instance, RxData->FragmentCount);
  if (wrap == nullptr) return Drop(Instance, RxData, NetCheckFailed(NET_DROP_REASON::NoMemory, 1, 0));
  wrap->Instance = Instance;
  wrap->IpRecycle = RxData->RecycleSignal;
  EFI_UDP4_RECEIVE_DATA &rx = wrap->RxData;
  ZeroMem(&rx.TimeStamp, sizeof(rx.TimeStamp));
  WriteBigEndian32(rx.UdpSession.SourceAddress.Addr, Source);
  rx.UdpSession.SourcePort = View.SourcePort;
  WriteBigEndian32(rx.UdpSession.DestinationAddress.Addr, Destination);
  rx.UdpSession.DestinationPort = View.DestinationPort;
  rx.DataLength = View.PayloadLength;
  // The IPv4 fragments less the header in front and any padding behind.
  UINT32 skip = UDP_HEADER_SIZE, left = View.PayloadLength, count = 0;
  for (UINT32 i = 0; i < RxData->FragmentCount && left != 0; ++i) {
    const EFI_IP4_FRAGMENT_DATA &fragment = RxData->FragmentTable[i];
    if (skip >= fragment.FragmentLength) {
      skip -= fragment.FragmentLength;
      continue;
    }
    UINT32 length = fragment.FragmentLength - skip;
    if (length > left) length = left;
    rx.FragmentTable[count++] = {length, static_cast<UINT8 *>(fragment.FragmentBuffer) + skip};
    left -= length;
    skip = 0;
  }
  rx.FragmentCount = count;
  {
    TplScope level(TPL_NOTIFY);
    ListInsertTail(&Instance->Delivered, &wrap->Link);
  }
  auto *token = static_cast<EFI_UDP4_COMPLETION_TOKEN *>(TokenMapRemoveHead(&Instance->RxTokens, nullptr));
  token->Status = EFI_SUCCESS;
  token->Packet.RxData = &rx;
  gBS->SignalEvent(token->Event);
}

// An ICMP error quoting one of the child's datagrams (RFC 792: the header and the first 8
// bytes of its payload) completes the oldest receive token with the error's status.
VOID IcmpErrorReceived(UDP4_INSTANCE_DATA *Instance, EFI_IP4_RECEIVE_DATA *RxData) {
  UINT8 message[ICMP_MESSAGE_HEADER_SIZE + IP4_HEADER_MAX + UDP_HEADER_SIZE];
  const UINT32 length = CopyHead(RxData, message, sizeof(message));
  if (length < ICMP_ERROR_MIN)
    return Drop(Instance, RxData, NetCheckFailed(NET_DROP_REASON::Truncated, ICMP_ERROR_MIN, length));
  const ICMP_HEADER *icmp = WireHeaderAt<ICMP_HEADER>(message);
  const auto *quoted = reinterpret_cast<const IP4_HEADER *>(message + ICMP_MESSAGE_HEADER_SIZE);
  const UINT32 quotedLength = Ip4WireHeaderBytes(*quoted);
  if (quotedLength < IP4_HEADER_MIN)
    return Drop(Instance, RxData, NetCheckFailed(NET_DROP_REASON::BadHeaderLength, IP4_HEADER_MIN, quotedLength));
  // The ports are the first four bytes of the quoted UDP header.
  const UINT32 portsAt = ICMP_MESSAGE_HEADER_SIZE + quotedLength;
  if (length < portsAt + 4) return Drop(Instance, RxData, NetCheckFailed(NET_DROP_REASON::Truncated, portsAt + 4, length));
  const UINT32 source = ReadBigEndian32(&quoted->SourceAddress);
  const UINT32 destination = ReadBigEndian32(&quoted->DestinationAddress);
  const UINT16 sourcePort = ReadBigEndian16(message + portsAt);
  const UINT16 destinationPort = ReadBigEndian16(message + portsAt + 2);

  const EFI_UDP4_CONFIG_DATA &config = Instance->ConfigData;
  bool ours = sourcePort == config.StationPort && (Instance->Station == 0 || source == Instance->Station);
  if (HostAddress(config.RemoteAddress) != 0 && destination != HostAddress(config.RemoteAddress)) ours = false;
  if (config.RemotePort != 0 && destinationPort != config.RemotePort) ours = false;
  if (!ours) return Drop(Instance, RxData, NetCheckFailed(NET_DROP_REASON::NotForChild, config.StationPort, sourcePort));

  const EFI_STATUS status = Udp4IcmpStatus(icmp->Type, icmp->Code);
  Recycle(RxData);
  if (TokenMapIsEmpty(&Instance->RxTokens)) {
    Instance->IcmpError = status;
    return;
  }
  auto *token = static_cast<EFI_UDP4_COMPLETION_TOKEN *>(TokenMapRemoveHead(&Instance->RxTokens, nullptr));
  token->Status = status;
  token->Packet.RxData = nullptr;
  gBS->SignalEvent(token->Event);
}

}  // namespace

EFI_STATUS Udp4IcmpStatus(UINT8 Type, UINT8 Code) {
  if (Type != ICMP_DESTINATION_UNREACHABLE) return EFI_ICMP_ERROR;
  switch (Code) {
    case 0:   // network unreachable
    case 6:   // network unknown
    case 9:   // network administratively prohibited
    case 11:  // network unreachable for the type of service
      return EFI_NETWORK_UNREACHABLE;
    case 1:   // host unreachable
    case 7:   // host unknown
    case 10:  // host administratively prohibited
    case 12:  // host unreachable for the type of service
      return EFI_HOST_UNREACHABLE;
    case 2: return EFI_PROTOCOL_UNREACHABLE;
    case 3: return EFI_PORT_UNREACHABLE;
    default: return EFI_ICMP_ERROR;
  }
}

UINT16 Udp4SumFragments(const EFI_UDP4_FRAGMENT_DATA *Table, UINT32 Count, UINT32 Length) {
  UINT16 sum = 0;
  bool odd = false;
  for (UINT32 i = 0; i < Count && Length != 0; ++i) {
    const UINT32 take = Table[i].FragmentLength < Length ? Table[i].FragmentLength : Length;
    UINT16 part = InetSumBlock(static_cast<const UINT8 *>(Table[i].FragmentBuffer), take);
    // A block that starts at an odd offset of the datagram has its bytes in the other halves
    // of the words.
    if (odd) part = SwapBytes16(part);
    sum = InetSumAdd(sum, part);
    odd ^= (take & 1) != 0;
    Length -= take;
  }
  return sum;
}

VOID Udp4ProcessReceived(UDP4_INSTANCE_DATA *Instance, EFI_STATUS Status, EFI_IP4_RECEIVE_DATA *RxData) {
  if (RxData == nullptr) return;
  if (Status == EFI_ICMP_ERROR) return IcmpErrorReceived(Instance, RxData);
  if (EFI_ERROR(Status)) return Recycle(RxData);
  const UINT32 source = HostAddress(RxData->Header->SourceAddress);
  const UINT32 destination = HostAddress(RxData->Header->DestinationAddress);

  UDP_HEADER header;
  const UINT32 got = CopyHead(RxData, reinterpret_cast<UINT8 *>(&header), UDP_HEADER_SIZE);
  UDP_WIRE_VIEW view;
  NET_CHECK check = UdpWireParseHeader(got == UDP_HEADER_SIZE ? &header : nullptr, RxData->DataLength, &view);
  if (!check.Passed()) return Drop(Instance, RxData, check);
  if (view.Checksummed) {
    const UINT16 sum = Udp4SumFragments(FragmentsOf(RxData), RxData->FragmentCount, UDP_HEADER_SIZE + view.PayloadLength);
    check = UdpWireVerifySum(view, sum, source, destination);
    if (!check.Passed()) return Drop(Instance, RxData, check);
  }
  if (!Accepts(Instance, view, source))
    return Drop(Instance, RxData,
                NetCheckFailed(NET_DROP_REASON::NotForChild, Instance->ConfigData.StationPort, view.DestinationPort));
  Deliver(Instance, RxData, view, source, destination);
}
