// Transmit, Receive, Cancel and Poll of a UDP child, and the completions of its IPv4 tokens.
#include "net/lib/NetAddress.h"
#include "net/lib/NetChecksum.h"
#include "net/wire/Ip4Wire.h"
#include "platform/drivers/udp4/Udp4Impl.h"

namespace {

UINT32 HostAddress(const EFI_IPv4_ADDRESS &Address) { return ReadBigEndian32(Address.Addr); }

inline auto Sends(UDP4_INSTANCE_DATA *Instance) {
  return LIST_RECORDS(&Instance->Sends, UDP4_TX_WRAP, Link, RECORD_NO_SIGNATURE);
}

// A token, or one with the same event, already taken by the child.
bool TokenInUse(UDP4_INSTANCE_DATA *Instance, const EFI_UDP4_COMPLETION_TOKEN *Token) {
  for (LIST_LINK *link = Instance->RxTokens.Used.ForwardLink; link != &Instance->RxTokens.Used;
       link = link->ForwardLink) {
    auto *taken = static_cast<EFI_UDP4_COMPLETION_TOKEN *>(
        RECORD_FROM(link, NET_TOKEN_MAP_ITEM, ItemLink, RECORD_NO_SIGNATURE)->MapKey);
    if (taken == Token || taken->Event == Token->Event) return true;
  }
  for (UDP4_TX_WRAP *wrap : Sends(Instance))
    if (wrap->Token == Token || wrap->Token->Event == Token->Event) return true;
  return false;
}

// The caller's fragments: every one with storage for its bytes, adding up to DataLength.
EFI_STATUS CheckTxData(const EFI_UDP4_TRANSMIT_DATA *TxData) {
  if (TxData == nullptr || TxData->FragmentCount == 0) return EFI_INVALID_PARAMETER;
  UINT64 total = 0;
  for (UINT32 i = 0; i < TxData->FragmentCount; ++i) {
    const EFI_UDP4_FRAGMENT_DATA &fragment = TxData->FragmentTable[i];
    if (fragment.FragmentBuffer == nullptr && fragment.FragmentLength != 0) return EFI_INVALID_PARAMETER;
    total += fragment.FragmentLength;
  }
  if (total != TxData->DataLength) return EFI_INVALID_PARAMETER;
  if (TxData->DataLength > UDP4_DATA_MAX) return EFI_BAD_BUFFER_SIZE;
  return EFI_SUCCESS;
}

// Where a datagram goes and where it comes from, from the session data or the configuration.
struct UDP4_ENDS {
  UINT32 Destination;  // host order
  UINT16 DestinationPort;
  UINT16 SourcePort;
  UINT32 Gateway;  // host order; 0: the route's
};

EFI_STATUS ResolveEnds(const UDP4_INSTANCE_DATA *Instance, const EFI_UDP4_TRANSMIT_DATA *TxData, UDP4_ENDS *Ends) {
  const EFI_UDP4_CONFIG_DATA &config = Instance->ConfigData;
  const EFI_UDP4_SESSION_DATA *session = TxData->UdpSessionData;
  Ends->Destination = HostAddress(config.RemoteAddress);
  Ends->DestinationPort = config.RemotePort;
  Ends->SourcePort = config.StationPort;
  if (session != nullptr) {
    if (HostAddress(session->DestinationAddress) != 0) Ends->Destination = HostAddress(session->DestinationAddress);
    if (session->DestinationPort != 0) Ends->DestinationPort = session->DestinationPort;
    if (session->SourcePort != 0) Ends->SourcePort = session->SourcePort;
  }
  if (Ends->Destination == 0 || Ends->DestinationPort == 0) return EFI_INVALID_PARAMETER;
  Ends->Gateway = TxData->GatewayAddress != nullptr ? HostAddress(*TxData->GatewayAddress) : 0;
  if (Ends->Gateway != 0 && !IsUnicastAddress(Ends->Gateway, 0)) return EFI_INVALID_PARAMETER;
  return EFI_SUCCESS;
}

VOID FreeSendWrap(UDP4_TX_WRAP *Wrap) {
  gBS->CloseEvent(Wrap->IpToken.Event);
  PoolFree(Wrap);
}

// The child's spare transmit wrap when it has room for Count fragments, else a new one with
// its event; null on exhaustion. Every field but the event and the room starts at zero.
UDP4_TX_WRAP *TakeSendWrap(UDP4_INSTANCE_DATA *Instance, UINT32 Count) {
  UDP4_TX_WRAP *wrap = Instance->SpareSend;
  if (wrap != nullptr && wrap->FragmentRoom >= Count) {
    Instance->SpareSend = nullptr;
    const EFI_EVENT event = wrap->IpToken.Event;
    const UINT32 room = wrap->FragmentRoom;
    ZeroMem(wrap, sizeof(UDP4_TX_WRAP) + room * sizeof(EFI_IP4_FRAGMENT_DATA));
    wrap->IpToken.Event = event;
    wrap->FragmentRoom = room;
    return wrap;
  }
  wrap = static_cast<UDP4_TX_WRAP *>(PoolAllocZero(sizeof(UDP4_TX_WRAP) + Count * sizeof(EFI_IP4_FRAGMENT_DATA)));
  if (wrap == nullptr) return nullptr;
  if (EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Udp4IpSent, wrap, &wrap->IpToken.Event))) {
    PoolFree(wrap);
    return nullptr;
  }
  wrap->FragmentRoom = Count;
  return wrap;
}

// A transmit IPv4 is done with (or never took) becomes the child's spare, unless the child
// let go of it or has one already. Its status says "not ready", so that a stray signal of
// its event finds nothing to complete.
VOID RetireSendWrap(UDP4_INSTANCE_DATA *Instance, UDP4_TX_WRAP *Wrap) {
  if (Instance == nullptr || Instance->SpareSend != nullptr) return FreeSendWrap(Wrap);
  Wrap->IpToken.Status = EFI_NOT_READY;
  Wrap->Instance = nullptr;
  Wrap->Token = nullptr;
  Instance->SpareSend = Wrap;
}

}  // namespace

EFI_STATUS EFIAPI Udp4Transmit(EFI_UDP4_PROTOCOL *This, EFI_UDP4_COMPLETION_TOKEN *Token) {
  if (This == nullptr || Token == nullptr || Token->Event == nullptr) return EFI_INVALID_PARAMETER;
  UDP4_INSTANCE_DATA *instance = Udp4InstanceFromProtocol(This);
  TplScope level(TPL_CALLBACK);
  if (!instance->Configured) return EFI_NOT_STARTED;
  const EFI_UDP4_TRANSMIT_DATA *txData = Token->Packet.TxData;
  EFI_STATUS status = CheckTxData(txData);
  if (EFI_ERROR(status)) return status;
  UDP4_ENDS ends;
  status = ResolveEnds(instance, txData, &ends);
  if (EFI_ERROR(status)) return status;
  if (TokenInUse(instance, Token)) return EFI_ACCESS_DENIED;
  UINT32 station = 0;
  if (!Udp4StationAddress(instance, &station)) return EFI_NO_MAPPING;
  const EFI_UDP4_SESSION_DATA *session = txData->UdpSessionData;
  if (session != nullptr && HostAddress(session->SourceAddress) != 0 && HostAddress(session->SourceAddress) != station)
    return EFI_INVALID_PARAMETER;

  const UINT32 count = txData->FragmentCount;
  UDP4_TX_WRAP *wrap = TakeSendWrap(instance, count);
  if (wrap == nullptr) return EFI_OUT_OF_RESOURCES;
  wrap->Instance = instance;
  wrap->Token = Token;
  static_assert(sizeof(EFI_UDP4_FRAGMENT_DATA) == sizeof(EFI_IP4_FRAGMENT_DATA));
  UdpWireFillHeader(&wrap->Header, ends.SourcePort, ends.DestinationPort, txData->DataLength,
                    Udp4SumFragments(txData->FragmentTable, count, txData->DataLength), station, ends.Destination);

  EFI_IP4_TRANSMIT_DATA &ip = wrap->IpTxData;
  WriteBigEndian32(ip.DestinationAddress.Addr, ends.Destination);
  if (ends.Gateway != 0) {
    const EFI_UDP4_CONFIG_DATA &config = instance->ConfigData;
    WriteBigEndian32(wrap->Override.SourceAddress.Addr, station);
    WriteBigEndian32(wrap->Override.GatewayAddress.Addr, ends.Gateway);
    wrap->Override.Protocol = IP4_PROTOCOL_UDP;
    wrap->Override.TypeOfService = config.TypeOfService;
    wrap->Override.TimeToLive = config.TimeToLive;
    wrap->Override.DoNotFragment = config.DoNotFragment;
    ip.OverrideData = &wrap->Override;
  }
  ip.TotalDataLength = UDP_HEADER_SIZE + txData->DataLength;
  ip.FragmentTable[0] = {UDP_HEADER_SIZE, &wrap->Header};
  ip.FragmentCount = 1;
  // IPv4 takes no empty fragments; an empty datagram is the header alone.
  for (UINT32 i = 0; i < count; ++i) {
    const EFI_UDP4_FRAGMENT_DATA &fragment = txData->FragmentTable[i];
    if (fragment.FragmentLength != 0)
      ip.FragmentTable[ip.FragmentCount++] = {fragment.FragmentLength, fragment.FragmentBuffer};
  }
  wrap->IpToken.Status = EFI_NOT_READY;
  wrap->IpToken.Packet.TxData = &ip;

  ListInsertTail(&instance->Sends, &wrap->Link);
  status = instance->Ip->Transmit(instance->Ip, &wrap->IpToken);
  if (EFI_ERROR(status)) {
    ListRemove(&wrap->Link);
    RetireSendWrap(instance, wrap);
    return status;
  }
  return EFI_SUCCESS;
}

VOID EFIAPI Udp4IpSent(EFI_EVENT Event, VOID *Context) {
  auto *wrap = static_cast<UDP4_TX_WRAP *>(Context);
  if (wrap->IpToken.Status == EFI_NOT_READY) return;
  // A wrap whose child was reset is off its list already, and is not kept.
  UDP4_INSTANCE_DATA *instance = wrap->Instance;
  if (instance != nullptr) ListRemove(&wrap->Link);
  EFI_UDP4_COMPLETION_TOKEN *token = wrap->Token;
  token->Status = wrap->IpToken.Status;
  RetireSendWrap(instance, wrap);
  gBS->SignalEvent(token->Event);
}

EFI_STATUS EFIAPI Udp4Receive(EFI_UDP4_PROTOCOL *This, EFI_UDP4_COMPLETION_TOKEN *Token) {
  if (This == nullptr || Token == nullptr || Token->Event == nullptr) return EFI_INVALID_PARAMETER;
  UDP4_INSTANCE_DATA *instance = Udp4InstanceFromProtocol(This);
  TplScope level(TPL_CALLBACK);
  if (!instance->Configured) return EFI_NOT_STARTED;
  if (TokenInUse(instance, Token)) return EFI_ACCESS_DENIED;
  if (EFI_ERROR(instance->IcmpError)) {
    Token->Status = instance->IcmpError;
    Token->Packet.RxData = nullptr;
    instance->IcmpError = EFI_SUCCESS;
    gBS->SignalEvent(Token->Event);
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(TokenMapInsertTail(&instance->RxTokens, Token, nullptr))) return EFI_OUT_OF_RESOURCES;
  Udp4PostReceive(instance);
  return EFI_SUCCESS;
}

VOID Udp4PostReceive(UDP4_INSTANCE_DATA *Instance) {
  if (!Instance->Configured || Instance->RxPosted || TokenMapIsEmpty(&Instance->RxTokens)) return;
  Instance->IpRxToken.Status = EFI_NOT_READY;
  Instance->IpRxToken.Packet.RxData = nullptr;
  // Until IPv4 takes it (the default address may still be coming) each Receive and Poll
  // tries again.
  Instance->RxPosted = !EFI_ERROR(Instance->Ip->Receive(Instance->Ip, &Instance->IpRxToken));
}

VOID EFIAPI Udp4IpReceived(EFI_EVENT Event, VOID *Context) {
  auto *instance = static_cast<UDP4_INSTANCE_DATA *>(Context);
  // A token we took back (a cancel, a reconfiguration) and perhaps posted again.
  if (!instance->RxPosted || instance->IpRxToken.Status == EFI_NOT_READY) return;
  instance->RxPosted = false;
  const EFI_STATUS status = instance->IpRxToken.Status;
  Udp4ProcessReceived(instance, status, instance->IpRxToken.Packet.RxData);
  // IPv4 aborted the token itself: the next Receive or Poll posts it again.
  if (status != EFI_ABORTED) Udp4PostReceive(instance);
}

EFI_STATUS Udp4CancelTokens(UDP4_INSTANCE_DATA *Instance, EFI_UDP4_COMPLETION_TOKEN *Token) {
  bool found = false;
  for (LIST_LINK *link = Instance->RxTokens.Used.ForwardLink, *next = link->ForwardLink;
       link != &Instance->RxTokens.Used; link = next, next = link->ForwardLink) {
    NET_TOKEN_MAP_ITEM *item = RECORD_FROM(link, NET_TOKEN_MAP_ITEM, ItemLink, RECORD_NO_SIGNATURE);
    auto *waiting = static_cast<EFI_UDP4_COMPLETION_TOKEN *>(item->MapKey);
    if (Token != nullptr && waiting != Token) continue;
    TokenMapRemoveItem(&Instance->RxTokens, item, nullptr);
    waiting->Status = EFI_ABORTED;
    waiting->Packet.RxData = nullptr;
    gBS->SignalEvent(waiting->Event);
    found = true;
  }
  // Nobody waits any more: a datagram that comes now waits in IPv4's queue instead.
  if (found && Instance->RxPosted && TokenMapIsEmpty(&Instance->RxTokens)) {
    Instance->Ip->Cancel(Instance->Ip, &Instance->IpRxToken);
    Instance->RxPosted = false;
    if (Instance->IpRxToken.Status != EFI_ABORTED && Instance->IpRxToken.Status != EFI_NOT_READY)
      Udp4ProcessReceived(Instance, Instance->IpRxToken.Status, Instance->IpRxToken.Packet.RxData);
  }
  // Sends complete when IPv4 gives the caller's buffers back, through Udp4IpSent.
  for (UDP4_TX_WRAP *wrap : Sends(Instance)) {
    if (Token != nullptr && wrap->Token != Token) continue;
    Instance->Ip->Cancel(Instance->Ip, &wrap->IpToken);
    found = true;
  }
  return found || Token == nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI Udp4Cancel(EFI_UDP4_PROTOCOL *This, EFI_UDP4_COMPLETION_TOKEN *Token) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  UDP4_INSTANCE_DATA *instance = Udp4InstanceFromProtocol(This);
  TplScope level(TPL_CALLBACK);
  if (!instance->Configured) return EFI_NOT_STARTED;
  return Udp4CancelTokens(instance, Token);
}

EFI_STATUS EFIAPI Udp4Poll(EFI_UDP4_PROTOCOL *This) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  UDP4_INSTANCE_DATA *instance = Udp4InstanceFromProtocol(This);
  EFI_IP4_PROTOCOL *ip = nullptr;
  {
    TplScope level(TPL_CALLBACK);
    if (!instance->Configured) return EFI_NOT_STARTED;
    Udp4PostReceive(instance);
    ip = instance->Ip;
  }
  // At the caller's level, so that what the poll completes is handled before we return.
  return ip->Poll(ip);
}

VOID Udp4ReleaseWraps(UDP4_INSTANCE_DATA *Instance) {
  TplScope level(TPL_NOTIFY);
  if (Instance->SpareSend != nullptr) {
    FreeSendWrap(Instance->SpareSend);
    Instance->SpareSend = nullptr;
  }
  while (!IsListEmpty(&Instance->FreeWraps)) {
    UDP4_RX_WRAP *wrap = RECORD_FROM(Instance->FreeWraps.ForwardLink, UDP4_RX_WRAP, Link, RECORD_NO_SIGNATURE);
    ListRemove(&wrap->Link);
    gBS->CloseEvent(wrap->RxData.RecycleSignal);
    PoolFree(wrap);
  }
  Instance->FreeWrapCount = 0;
  while (!IsListEmpty(&Instance->Delivered)) {
    UDP4_RX_WRAP *wrap = RECORD_FROM(Instance->Delivered.ForwardLink, UDP4_RX_WRAP, Link, RECORD_NO_SIGNATURE);
    ListRemove(&wrap->Link);
    wrap->Instance = nullptr;
  }
}
