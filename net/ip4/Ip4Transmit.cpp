// Transmit of a child, its completion and its time-out.
#include "net/ip4/Ip4Transmit.h"

#include "net/ip4/Ip4Cast.h"
#include "net/ip4/Ip4Instance.h"
#include "net/ip4/Ip4Link.h"
#include "net/ip4/Ip4Option.h"
#include "net/ip4/Ip4Output.h"
#include "net/ip4/Ip4Tokens.h"
#include "net/lib/NetAddress.h"
#include "net/lib/NetDpc.h"

namespace {

static_assert(sizeof(NET_FRAG_DESC) == sizeof(EFI_IP4_FRAGMENT_DATA) &&
              offsetof(NET_FRAG_DESC, Len) == offsetof(EFI_IP4_FRAGMENT_DATA, FragmentLength) &&
              offsetof(NET_FRAG_DESC, Bytes) == offsetof(EFI_IP4_FRAGMENT_DATA, FragmentBuffer));

const NET_FRAG_DESC *FragmentsOf(const EFI_IP4_TRANSMIT_DATA *TxData) {
  return reinterpret_cast<const NET_FRAG_DESC *>(TxData->FragmentTable);
}

constexpr UINT32 OptionBytes(UINT32 OptionsLength) { return (OptionsLength + 3) & ~3u; }

// A unicast address of class A to C that is not a broadcast address of the interface.
bool UsableOnInterface(UINT32 Address, const IP4_LINK_IF *Interface) {
  return AddressClass(Address) <= IP4_ADDR_CLASSC && Address != IP4_LIMITED_BROADCAST &&
         !Ip4IsBroadcastCast(Ip4AddressCastOnInterface(Address, Interface));
}

// What output is asked to send: the header template, its options and the gateway.
struct TX_PLAN {
  IP4_HEADER Head;
  UINT8 *Options;
  UINT32 OptionsLength;
  UINT32 Gateway;
  UINT32 HeaderBytes;  // raw: the caller's header, taken off the first fragment
};

EFI_STATUS PlanDatagram(const IP4_INSTANCE_DATA *Instance, const EFI_IP4_TRANSMIT_DATA *TxData, TX_PLAN *Plan) {
  const EFI_IP4_CONFIG_DATA &config = Instance->ConfigData;
  *Plan = {};
  Plan->Head.DestinationAddress = ReadBigEndian32(TxData->DestinationAddress.Addr);
  bool dontFragment;
  if (const EFI_IP4_OVERRIDE_DATA *override = TxData->OverrideData) {
    Plan->Head.Protocol = override->Protocol;
    Plan->Head.TypeOfService = override->TypeOfService;
    Plan->Head.TimeToLive = override->TimeToLive;
    Plan->Head.SourceAddress = ReadBigEndian32(override->SourceAddress.Addr);
    Plan->Gateway = ReadBigEndian32(override->GatewayAddress.Addr);
    dontFragment = override->DoNotFragment;
  } else {
    Plan->Head.Protocol = config.DefaultProtocol;
    Plan->Head.TypeOfService = config.TypeOfService;
    Plan->Head.TimeToLive = config.TimeToLive;
    Plan->Head.SourceAddress = Instance->BoundInterface->LocalAddress;
    dontFragment = config.DoNotFragment;
  }
  Plan->Head.Fragmentation = dontFragment ? IP4_FLAG_DONT_FRAGMENT : 0;
  Plan->Options = static_cast<UINT8 *>(TxData->OptionsBuffer);
  Plan->OptionsLength = TxData->OptionsLength;
  if (dontFragment && OptionBytes(TxData->OptionsLength) + UINT64(TxData->TotalDataLength) > Instance->Service->PayloadMax)
    return EFI_BAD_BUFFER_SIZE;
  return EFI_SUCCESS;
}

// A raw instance's first fragment starts with the whole header, which becomes the template.
EFI_STATUS PlanRawDatagram(const IP4_INSTANCE_DATA *Instance, const EFI_IP4_TRANSMIT_DATA *TxData, TX_PLAN *Plan) {
  *Plan = {};
  const EFI_IP4_FRAGMENT_DATA &first = TxData->FragmentTable[0];
  if (first.FragmentLength < IP4_HEADER_MIN) return EFI_INVALID_PARAMETER;
  auto *bytes = static_cast<UINT8 *>(first.FragmentBuffer);
  CopyMem(&Plan->Head, bytes, IP4_HEADER_MIN);
  const UINT32 headerBytes = Ip4WireHeaderBytes(Plan->Head);
  if (headerBytes < IP4_HEADER_MIN || first.FragmentLength < headerBytes) return EFI_INVALID_PARAMETER;
  Ip4HeaderSwapOrder(&Plan->Head);
  // Raw datagrams are never fragmented: the caller's header is the only one.
  if ((Plan->Head.Fragmentation & IP4_FLAG_DONT_FRAGMENT) == 0) return EFI_INVALID_PARAMETER;
  Plan->HeaderBytes = headerBytes;
  Plan->OptionsLength = headerBytes - IP4_HEADER_MIN;
  Plan->Options = Plan->OptionsLength != 0 ? bytes + IP4_HEADER_MIN : nullptr;
  if (TxData->TotalDataLength == headerBytes) return EFI_INVALID_PARAMETER;  // a header and no data
  if (TxData->TotalDataLength > Instance->Service->PayloadMax) return EFI_BAD_BUFFER_SIZE;
  return EFI_SUCCESS;
}

// The packet over the caller's fragments, a raw caller's header left out. The caller's table
// is never written: a raw first fragment that holds more than the header is described anew.
NET_BUFFER *WrapFragments(const EFI_IP4_TRANSMIT_DATA *TxData, UINT32 HeaderBytes, IP4_TX_WRAP *Wrap) {
  const NET_FRAG_DESC *table = FragmentsOf(TxData);
  UINT32 count = TxData->FragmentCount;
  if (HeaderBytes == 0) return PktBufWrapFragments(table, count, IP4_MAX_HEADROOM, 0, Ip4TxWrapRelease, Wrap);
  if (table[0].Len == HeaderBytes)
    return PktBufWrapFragments(table + 1, count - 1, IP4_MAX_HEADROOM, 0, Ip4TxWrapRelease, Wrap);
  auto *copy = static_cast<NET_FRAG_DESC *>(PoolAlloc(UINTN(count) * sizeof(NET_FRAG_DESC)));
  if (copy == nullptr) return nullptr;
  CopyMem(copy, table, UINTN(count) * sizeof(NET_FRAG_DESC));
  copy[0].Bytes += HeaderBytes;
  copy[0].Len -= HeaderBytes;
  NET_BUFFER *packet = PktBufWrapFragments(copy, count, IP4_MAX_HEADROOM, 0, Ip4TxWrapRelease, Wrap);
  PoolFree(copy);
  return packet;
}

struct CANCEL_WALK {
  const EFI_IP4_COMPLETION_TOKEN *Token;  // null: every send
  bool ExpiredOnly;
  bool Matched;
};

// Marks and cancels the first send that matches and is not being cancelled; EFI_ABORTED
// after one, so that the caller walks again over a map the cancellation may have changed.
EFI_STATUS EFIAPI CancelNextSend(NET_TOKEN_MAP *Map, NET_TOKEN_MAP_ITEM *Item, VOID *Context) {
  auto *walk = static_cast<CANCEL_WALK *>(Context);
  auto *wrap = static_cast<IP4_TX_WRAP *>(Item->MapValue);
  if (walk->Token != nullptr && Item->MapKey != walk->Token) return EFI_SUCCESS;
  if (walk->ExpiredOnly && !wrap->Expired) return EFI_SUCCESS;
  walk->Matched = true;
  if (wrap->Cancelling) return EFI_SUCCESS;
  wrap->Cancelling = TRUE;
  Ip4LinkCancelFrames(wrap->IpInstance->BoundInterface, EFI_ABORTED, Ip4LinkCarries, wrap->Sent);
  return EFI_ABORTED;
}

VOID CancelWalk(IP4_INSTANCE_DATA *Instance, CANCEL_WALK *Walk) {
  if (Instance->BoundInterface == nullptr) return;
  // Each round cancels one more send, so the walk ends after at most one round per send.
  while (TokenMapIterate(&Instance->PendingSends, CancelNextSend, Walk) == EFI_ABORTED) {
  }
}

EFI_STATUS EFIAPI CountDown(NET_TOKEN_MAP *Map, NET_TOKEN_MAP_ITEM *Item, VOID *Context) {
  auto *wrap = static_cast<IP4_TX_WRAP *>(Item->MapValue);
  if (wrap->TicksLeft <= 0 || --wrap->TicksLeft > 0) return EFI_SUCCESS;
  wrap->Expired = TRUE;
  *static_cast<bool *>(Context) = true;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS Ip4CheckTransmitToken(const EFI_IP4_COMPLETION_TOKEN *Token, const IP4_LINK_IF *Interface,
                                 BOOLEAN RawData) {
  if (Token == nullptr || Token->Event == nullptr || Token->Packet.TxData == nullptr) return EFI_INVALID_PARAMETER;
  const EFI_IP4_TRANSMIT_DATA *tx = Token->Packet.TxData;
  if (tx->TotalDataLength == 0 || tx->FragmentCount == 0) return EFI_INVALID_PARAMETER;
  if (tx->TotalDataLength > IP4_DATAGRAM_MAX) return EFI_BAD_BUFFER_SIZE;
  UINT64 sum = 0;
  for (UINT32 i = 0; i < tx->FragmentCount; ++i) {
    const EFI_IP4_FRAGMENT_DATA &fragment = tx->FragmentTable[i];
    if (fragment.FragmentBuffer == nullptr || fragment.FragmentLength == 0) return EFI_INVALID_PARAMETER;
    sum += fragment.FragmentLength;
  }
  if (sum != tx->TotalDataLength) return EFI_INVALID_PARAMETER;
  if (RawData) return EFI_SUCCESS;

  if (tx->OptionsLength != 0) {
    if (tx->OptionsLength > IP4_OPTIONS_MAX || tx->OptionsBuffer == nullptr ||
        !Ip4CheckOptions(static_cast<const UINT8 *>(tx->OptionsBuffer), tx->OptionsLength, false))
      return EFI_INVALID_PARAMETER;
  }
  if (const EFI_IP4_OVERRIDE_DATA *override = tx->OverrideData) {
    if (!UsableOnInterface(ReadBigEndian32(override->SourceAddress.Addr), Interface)) return EFI_INVALID_PARAMETER;
    const UINT32 gateway = ReadBigEndian32(override->GatewayAddress.Addr);
    if (gateway != 0 && (!UsableOnInterface(gateway, Interface) ||
                         ((gateway ^ Interface->LocalAddress) & Interface->Netmask) != 0))
      return EFI_INVALID_PARAMETER;
  }
  const UINT32 headerBytes = OptionBytes(tx->OptionsLength) + IP4_HEADER_MIN;
  if (headerBytes > IP4_HEADER_MAX || headerBytes + tx->TotalDataLength > IP4_DATAGRAM_MAX) return EFI_BAD_BUFFER_SIZE;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Ip4Transmit(EFI_IP4_PROTOCOL *This, EFI_IP4_COMPLETION_TOKEN *Token) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  IP4_INSTANCE_DATA *instance = Ip4InstanceFromProtocol(This);
  if (instance->Phase != Ip4InstanceConfigured) return EFI_NOT_STARTED;
  TplScope level(TPL_CALLBACK);
  const EFI_IP4_CONFIG_DATA &config = instance->ConfigData;
  if (Ip4InstanceWaitsForAddress(instance)) return EFI_NO_MAPPING;

  EFI_STATUS status = Ip4CheckTransmitToken(Token, instance->BoundInterface, config.RawData);
  if (EFI_ERROR(status)) return status;
  if (EFI_ERROR(TokenMapIterate(&instance->PendingSends, Ip4TokenInUse, Token))) return EFI_ACCESS_DENIED;

  const EFI_IP4_TRANSMIT_DATA *tx = Token->Packet.TxData;
  TX_PLAN plan;
  status = config.RawData ? PlanRawDatagram(instance, tx, &plan) : PlanDatagram(instance, tx, &plan);
  if (EFI_ERROR(status)) return status;

  IP4_TX_WRAP *wrap = instance->SpareSend;
  instance->SpareSend = nullptr;
  if (wrap != nullptr)
    ZeroMem(wrap, sizeof(*wrap));
  else
    wrap = PoolNewZero<IP4_TX_WRAP>();
  if (wrap == nullptr) return EFI_OUT_OF_RESOURCES;
  wrap->IpInstance = instance;
  wrap->Token = Token;
  // In 64 bits: a time-out near the top of its range must not wrap to none at all.
  wrap->TicksLeft = INTN((UINT64(config.TransmitTimeout) + 999999) / 1000000);
  wrap->Packet = WrapFragments(tx, plan.HeaderBytes, wrap);
  if (wrap->Packet == nullptr) {
    PoolFree(wrap);
    return EFI_OUT_OF_RESOURCES;
  }
  wrap->Sent = wrap->Packet;

  Token->Status = EFI_NOT_READY;
  if (EFI_ERROR(TokenMapInsertTail(&instance->PendingSends, Token, wrap))) {
    PktBufRelease(wrap->Packet);  // frees the wrap, signalling nothing
    return EFI_OUT_OF_RESOURCES;
  }
  wrap->Queued = TRUE;
  status = Ip4SendDatagram(instance->Service, instance, wrap->Packet, &plan.Head, plan.Options, plan.OptionsLength,
                           plan.Gateway, Ip4TransmitDone, wrap);
  if (EFI_ERROR(status)) {
    // Unmapped without a signal: the caller learns of it from the status.
    wrap->Queued = FALSE;
    PktBufRelease(wrap->Packet);
  }
  return status;
}

VOID Ip4TransmitDone(IP4_INSTANCE_DATA *IpInstance, NET_BUFFER *Packet, EFI_STATUS Status, INTN LinkFlags,
                     VOID *Context) {
  static_cast<IP4_TX_WRAP *>(Context)->Token->Status = Status;
  PktBufRelease(Packet);
}

VOID EFIAPI Ip4TxWrapRelease(VOID *Context) {
  auto *wrap = static_cast<IP4_TX_WRAP *>(Context);
  if (wrap->RecycleEvent != nullptr) gBS->SignalEvent(wrap->RecycleEvent);
  if (IP4_INSTANCE_DATA *instance = wrap->IpInstance) {
    if (NET_TOKEN_MAP_ITEM *item = TokenMapFindKey(&instance->PendingSends, wrap->Token))
      TokenMapRemoveItem(&instance->PendingSends, item, nullptr);
  }
  if (wrap->Queued) {
    gBS->SignalEvent(wrap->Token->Event);
    DpcDispatch();
  }
  // A transmit that went out (and was signalled) leaves its record for the instance's next,
  // unless the instance let go of it or the signal's work already left one there; a refused
  // one leaves nothing.
  IP4_INSTANCE_DATA *instance = wrap->IpInstance;
  if (wrap->Queued && instance != nullptr && instance->SpareSend == nullptr &&
      instance->Phase != Ip4InstanceDestroying) {
    instance->SpareSend = wrap;
    return;
  }
  PoolFree(wrap);
}

bool Ip4CancelSends(IP4_INSTANCE_DATA *Instance, const EFI_IP4_COMPLETION_TOKEN *Token) {
  CANCEL_WALK walk = {Token, false, false};
  CancelWalk(Instance, &walk);
  return walk.Matched;
}

VOID Ip4AgeSends(IP4_INSTANCE_DATA *Instance) {
  bool expired = false;
  TokenMapIterate(&Instance->PendingSends, CountDown, &expired);
  if (!expired) return;
  CANCEL_WALK walk = {nullptr, true, false};
  CancelWalk(Instance, &walk);
}
