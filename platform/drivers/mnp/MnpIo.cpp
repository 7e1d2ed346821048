// Data members of the managed network protocol: transmission, reception, cancellation and
// polling, with the receive and transmit buffers behind them.
#include "net/lib/NetDpc.h"
#include "net/lib/NetList.h"
#include "net/wire/EthernetWire.h"
#include "platform/drivers/mnp/MnpImpl.h"

namespace {

MNP_RX_WRAP *WrapOf(LIST_LINK *Link) { return RECORD_FROM(Link, MNP_RX_WRAP, Link, MNP_RX_WRAP_SIGNATURE); }
MNP_RX_BUFFER *RxBufferOf(LIST_LINK *Link) { return RECORD_FROM(Link, MNP_RX_BUFFER, Link, RECORD_NO_SIGNATURE); }
MNP_TX_BUFFER *TxBufferOf(LIST_LINK *Link) { return RECORD_FROM(Link, MNP_TX_BUFFER, Link, RECORD_NO_SIGNATURE); }

// ---- Receive buffers ------------------------------------------------------------------------

MNP_RX_BUFFER *TakeRxBuffer(MNP_SERVICE_DATA *Service) {
  if (LIST_LINK *link = ListTakeFirst(&Service->FreeRxBuffers)) return RxBufferOf(link);
  if (Service->RxBufferCount >= MNP_RX_BUFFER_LIMIT) return nullptr;
  auto *buffer = static_cast<MNP_RX_BUFFER *>(PoolAlloc(sizeof(MNP_RX_BUFFER) + Service->BufferSize));
  if (buffer == nullptr) return nullptr;
  buffer->Data = reinterpret_cast<UINT8 *>(buffer + 1);
  Service->RxBufferCount++;
  return buffer;
}

VOID ReleaseRxBuffer(MNP_SERVICE_DATA *Service, MNP_RX_BUFFER *Buffer) {
  DEBUG_ASSERT(Buffer->RefCnt > 0);
  if (--Buffer->RefCnt == 0) ListInsertHead(&Service->FreeRxBuffers, &Buffer->Link);
}

VOID DestroyWrap(MNP_RX_WRAP *Wrap) {
  if (Wrap->RxData.RecycleEvent != nullptr) gBS->CloseEvent(Wrap->RxData.RecycleEvent);
  Wrap->Signature = 0;
  PoolFree(Wrap);
}

// Called at TPL_NOTIFY, the wrap off every list: drops its reference to the frame and keeps
// it, with its recycle event, among the service's spares; false past MNP_RX_WRAP_SPARES (the
// caller destroys it). A spare has a signature of its own, so a consumer's late recycle
// signal finds nothing to do.
bool KeepWrap(MNP_RX_WRAP *Wrap) {
  MNP_SERVICE_DATA *service = Wrap->Service;
  ReleaseRxBuffer(service, Wrap->Buffer);
  Wrap->Buffer = nullptr;
  Wrap->Signature = MNP_RX_SPARE_SIGNATURE;
  if (service->SpareWrapCount >= MNP_RX_WRAP_SPARES) return false;
  ListInsertHead(&service->SpareWraps, &Wrap->Link);
  service->SpareWrapCount++;
  return true;
}

// KeepWrap from any level up to TPL_NOTIFY.
VOID FreeWrap(MNP_RX_WRAP *Wrap) {
  bool kept = false;
  {
    TplScope level(TPL_NOTIFY);
    kept = KeepWrap(Wrap);
  }
  if (!kept) DestroyWrap(Wrap);
}

// The consumer is done with a delivered frame. A TPL_NOTIFY notification: at the spares'
// level already.
VOID EFIAPI RecycleNotify(EFI_EVENT Event, VOID *Context) {
  auto *wrap = static_cast<MNP_RX_WRAP *>(Context);
  if (wrap == nullptr || wrap->Signature != MNP_RX_WRAP_SIGNATURE) return;
  ListRemove(&wrap->Link);
  if (!KeepWrap(wrap)) DestroyWrap(wrap);
}

// ---- Delivery -------------------------------------------------------------------------------

// What one received frame is, parsed once from its media header.
struct FRAME_INFO {
  UINT8 *Destination;
  UINT8 *Source;
  UINT16 ProtocolType;
  UINT8 *Payload;
  UINT32 PayloadLength;
  bool Unicast;  // addressed to the station
  bool Broadcast;
  bool Multicast;
};

// Whether the child takes the frame, and whether only its promiscuous setting made it so.
bool Accepts(const MNP_INSTANCE_DATA *Instance, const FRAME_INFO &Frame, bool *OnlyPromiscuous) {
  const EFI_MANAGED_NETWORK_CONFIG_DATA &config = Instance->Config;
  if (config.ProtocolTypeFilter != 0 && config.ProtocolTypeFilter != Frame.ProtocolType) return false;
  *OnlyPromiscuous = false;
  if (Frame.Unicast && config.EnableUnicastReceive) return true;
  if (Frame.Broadcast && config.EnableBroadcastReceive) return true;
  if (Frame.Multicast && config.EnableMulticastReceive && MnpInstanceJoined(Instance, Frame.Destination)) return true;
  if (!config.EnablePromiscuousReceive) return false;
  *OnlyPromiscuous = true;
  return true;
}

// Hands queued frames to pending tokens, oldest to oldest.
VOID DeliverQueued(MNP_INSTANCE_DATA *Instance) {
  MNP_SERVICE_DATA *service = Instance->Service;
  while (!TokenMapIsEmpty(&Instance->RxTokens) && Instance->RxQueueCount != 0) {
    MNP_RX_WRAP *wrap = WrapOf(ListTakeFirst(&Instance->RxQueue));
    Instance->RxQueueCount--;
    auto *token = static_cast<EFI_MANAGED_NETWORK_COMPLETION_TOKEN *>(TokenMapRemoveHead(&Instance->RxTokens, nullptr));
    // On the delivered list before the signal: the consumer may recycle at once.
    ListInsertTail(&service->Delivered, &wrap->Link);
    token->Status = EFI_SUCCESS;
    token->Packet.RxData = &wrap->RxData;
    gBS->SignalEvent(token->Event);
  }
}

MNP_RX_WRAP *MakeWrap(MNP_INSTANCE_DATA *Instance, MNP_RX_BUFFER *Buffer, const FRAME_INFO &Frame,
                      bool OnlyPromiscuous) {
  MNP_SERVICE_DATA *service = Instance->Service;
  MNP_RX_WRAP *wrap = nullptr;
  {
    TplScope level(TPL_NOTIFY);
    if (LIST_LINK *link = ListTakeFirst(&service->SpareWraps)) {
      wrap = RECORD_FROM(link, MNP_RX_WRAP, Link, MNP_RX_SPARE_SIGNATURE);
      service->SpareWrapCount--;
    }
  }
  if (wrap != nullptr) {
    const EFI_EVENT recycle = wrap->RxData.RecycleEvent;
    ZeroMem(wrap, sizeof(*wrap));
    wrap->RxData.RecycleEvent = recycle;
  } else {
    wrap = PoolNewZero<MNP_RX_WRAP>();
    if (wrap == nullptr) return nullptr;
    if (EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, RecycleNotify, wrap, &wrap->RxData.RecycleEvent))) {
      PoolFree(wrap);
      return nullptr;
    }
  }
  wrap->Signature = MNP_RX_WRAP_SIGNATURE;
  wrap->Service = service;
  wrap->Buffer = Buffer;
  Buffer->RefCnt++;
  EFI_MANAGED_NETWORK_RECEIVE_DATA &rx = wrap->RxData;
  if (Instance->Config.EnableReceiveTimestamps) gRT->GetTime(&rx.Timestamp, nullptr);
  rx.PacketLength = Buffer->Length;
  rx.HeaderLength = service->MediaHeaderSize;
  rx.AddressLength = service->HwAddressSize;
  rx.DataLength = Frame.PayloadLength;
  rx.BroadcastFlag = Frame.Broadcast ? TRUE : FALSE;
  rx.MulticastFlag = Frame.Multicast ? TRUE : FALSE;
  rx.PromiscuousFlag = OnlyPromiscuous ? TRUE : FALSE;
  rx.ProtocolType = Frame.ProtocolType;
  rx.DestinationAddress = Frame.Destination;
  rx.SourceAddress = Frame.Source;
  rx.MediaHeader = Buffer->Data;
  rx.PacketData = Frame.Payload;
  return wrap;
}

VOID Drop(MNP_SERVICE_DATA *Service, NET_DROP_REASON Reason, UINT32 Expected, UINT32 Came) {
  NetDropRecord(&Service->Drops, "MNP", NetCheckFailed(Reason, Expected, Came));
}

// Gives one received frame, its media header read into Media, to every child that takes it.
VOID DispatchFrame(MNP_SERVICE_DATA *Service, MNP_RX_BUFFER *Buffer, const ETHER_FRAME_VIEW &Media) {
  const EFI_SIMPLE_NETWORK_MODE *mode = Service->Snp->Mode;
  const UINT32 hw = Service->HwAddressSize;
  // The receive data hands consumers pointers into our buffer, which is theirs to read.
  FRAME_INFO frame;
  frame.Destination = const_cast<UINT8 *>(Media.Destination);
  frame.Source = const_cast<UINT8 *>(Media.Source);
  frame.ProtocolType = Media.Type;
  frame.Payload = const_cast<UINT8 *>(Media.Payload);
  frame.PayloadLength = Media.PayloadLength;
  frame.Broadcast = CompareMem(frame.Destination, Service->BroadcastAddress.Addr, hw) == 0;
  frame.Multicast = !frame.Broadcast && EtherIsGroupAddress(frame.Destination);
  frame.Unicast =
      !frame.Broadcast && !frame.Multicast && CompareMem(frame.Destination, mode->CurrentAddress.Addr, hw) == 0;

  bool taken = false;
  for (MNP_INSTANCE_DATA *instance : MnpChildren(Service)) {
    bool onlyPromiscuous = false;
    if (!instance->Configured || instance->Destroying || !Accepts(instance, frame, &onlyPromiscuous)) continue;
    taken = true;
    MNP_RX_WRAP *wrap = MakeWrap(instance, Buffer, frame, onlyPromiscuous);
    if (wrap == nullptr) {
      // This child misses the frame; the others still get theirs.
      Drop(Service, NET_DROP_REASON::NoMemory, sizeof(MNP_RX_WRAP), 0);
      continue;
    }
    if (instance->RxQueueCount >= MNP_RX_QUEUE_LIMIT) {
      MNP_RX_WRAP *oldest = WrapOf(ListTakeFirst(&instance->RxQueue));
      instance->RxQueueCount--;
      FreeWrap(oldest);
      Drop(Service, NET_DROP_REASON::QueueFull, MNP_RX_QUEUE_LIMIT, MNP_RX_QUEUE_LIMIT + 1);
    }
    ListInsertTail(&instance->RxQueue, &wrap->Link);
    instance->RxQueueCount++;
    DeliverQueued(instance);
  }
  if (!taken) Drop(Service, NET_DROP_REASON::NoReceiver, 0, frame.ProtocolType);
}

// Takes up to MNP_POLL_BURST frames from SNP; true when at least one was delivered.
bool ReceiveFrames(MNP_SERVICE_DATA *Service) {
  EFI_SIMPLE_NETWORK_PROTOCOL *snp = Service->Snp;
  bool received = false;
  for (UINTN i = 0; i < MNP_POLL_BURST; ++i) {
    MNP_RX_BUFFER *buffer = TakeRxBuffer(Service);
    UINT8 *data = buffer != nullptr ? buffer->Data : Service->Scratch;
    UINTN size = Service->BufferSize;
    UINTN header = 0;
    EFI_STATUS status = snp->Receive(snp, &header, &size, data, nullptr, nullptr, nullptr);
    if (status == EFI_NOT_READY) {
      if (buffer != nullptr) ListInsertHead(&Service->FreeRxBuffers, &buffer->Link);
      break;
    }
    // Anything but "nothing there" counts as a frame taken, dropped or not, so a stuck NIC
    // cannot hold us longer than the burst. SNP refuses an oversized frame; a NIC that
    // reports more than our buffer holds has written past nothing of ours, but its frame is
    // not whole.
    NET_CHECK check = NetCheckPassed();
    ETHER_FRAME_VIEW media{};
    if (status == EFI_BUFFER_TOO_SMALL || (!EFI_ERROR(status) && size > Service->BufferSize))
      check = NetCheckFailed(NET_DROP_REASON::TooLong, Service->BufferSize,
                             UINT32(size < 0xFFFFFFFF ? size : 0xFFFFFFFF));
    else if (EFI_ERROR(status))
      check = NetCheckFailed(NET_DROP_REASON::ReceiveError, 0, UINT32(status));
    else if (buffer == nullptr)
      check = NetCheckFailed(NET_DROP_REASON::NoBuffer, MNP_RX_BUFFER_LIMIT, UINT32(Service->RxBufferCount));
    else
      check = EtherWireParse(data, UINT32(size), Service->HwAddressSize, &media);
    if (!check.Passed()) {
      NetDropRecord(&Service->Drops, "MNP", check);
      if (buffer != nullptr) ListInsertHead(&Service->FreeRxBuffers, &buffer->Link);
      if (check.Reason == NET_DROP_REASON::ReceiveError) break;
      continue;
    }
    buffer->Length = UINT32(size);
    buffer->RefCnt = 1;
    received = true;
    DispatchFrame(Service, buffer, media);
    ReleaseRxBuffer(Service, buffer);
  }
  return received;
}

// Drops frames that waited longer than their child's receive-queue time-out.
VOID AgeQueues(MNP_SERVICE_DATA *Service) {
  for (MNP_INSTANCE_DATA *instance : MnpChildren(Service)) {
    UINT32 timeout = instance->Config.ReceivedQueueTimeoutValue;
    if (!instance->Configured || timeout == 0) continue;
    for (MNP_RX_WRAP *wrap : LIST_RECORDS(&instance->RxQueue, MNP_RX_WRAP, Link, MNP_RX_WRAP_SIGNATURE)) {
      wrap->WaitedUs += MNP_POLL_PERIOD_US;
      if (wrap->WaitedUs < timeout) continue;
      ListRemove(&wrap->Link);
      instance->RxQueueCount--;
      Drop(Service, NET_DROP_REASON::QueueTimeout, timeout, UINT32(wrap->WaitedUs));
      FreeWrap(wrap);
    }
  }
}

// ---- Transmit buffers -----------------------------------------------------------------------

// Takes back every buffer SNP has finished with.
VOID ReclaimTxBuffers(MNP_SERVICE_DATA *Service) {
  EFI_SIMPLE_NETWORK_PROTOCOL *snp = Service->Snp;
  for (UINTN i = 0; i <= MNP_TX_BUFFER_LIMIT; ++i) {
    UINT32 interrupts = 0;
    VOID *done = nullptr;
    if (EFI_ERROR(snp->GetStatus(snp, &interrupts, &done)) || done == nullptr) return;
    for (MNP_TX_BUFFER *buffer : LIST_RECORDS(&Service->TxBuffers, MNP_TX_BUFFER, Link, RECORD_NO_SIGNATURE))
      if (buffer->Data == done) buffer->InUse = false;
  }
}

MNP_TX_BUFFER *TakeTxBuffer(MNP_SERVICE_DATA *Service) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    for (MNP_TX_BUFFER *buffer : LIST_RECORDS(&Service->TxBuffers, MNP_TX_BUFFER, Link, RECORD_NO_SIGNATURE))
      if (!buffer->InUse) return buffer;
    if (attempt == 0) ReclaimTxBuffers(Service);
  }
  if (Service->TxBufferCount >= MNP_TX_BUFFER_LIMIT) return nullptr;
  auto *buffer = static_cast<MNP_TX_BUFFER *>(PoolAlloc(sizeof(MNP_TX_BUFFER) + Service->BufferSize));
  if (buffer == nullptr) return nullptr;
  buffer->InUse = false;
  buffer->Data = reinterpret_cast<UINT8 *>(buffer + 1);
  ListInsertTail(&Service->TxBuffers, &buffer->Link);
  Service->TxBufferCount++;
  return buffer;
}

// The checks of a transmit request against the controller, before any byte is copied.
EFI_STATUS CheckTxData(const MNP_SERVICE_DATA *Service, const EFI_MANAGED_NETWORK_TRANSMIT_DATA *Tx) {
  if (Tx->FragmentCount == 0) return EFI_INVALID_PARAMETER;
  if (Tx->HeaderLength == 0 && Tx->DestinationAddress == nullptr) return EFI_INVALID_PARAMETER;
  if (Tx->HeaderLength != 0 && Tx->HeaderLength != Service->MediaHeaderSize) return EFI_INVALID_PARAMETER;
  if (Tx->DataLength > Service->MaxPacketSize) return EFI_INVALID_PARAMETER;
  UINT64 total = 0;  // at most 65535 fragments of 4 GiB: no overflow in 64 bits
  for (UINT16 i = 0; i < Tx->FragmentCount; ++i) {
    const EFI_MANAGED_NETWORK_FRAGMENT_DATA &fragment = Tx->FragmentTable[i];
    if (fragment.FragmentLength == 0 || fragment.FragmentBuffer == nullptr) return EFI_INVALID_PARAMETER;
    total += fragment.FragmentLength;
  }
  if (total != UINT64(Tx->HeaderLength) + Tx->DataLength) return EFI_INVALID_PARAMETER;
  return EFI_SUCCESS;
}

// Lays the frame out in Buffer; returns its length. CheckTxData has passed.
UINT32 BuildFrame(const MNP_SERVICE_DATA *Service, const EFI_MANAGED_NETWORK_TRANSMIT_DATA *Tx, UINT8 *Buffer) {
  const EFI_SIMPLE_NETWORK_MODE *mode = Service->Snp->Mode;
  UINT32 offset = 0;
  if (Tx->HeaderLength == 0) {
    const EFI_MAC_ADDRESS *source = Tx->SourceAddress != nullptr ? Tx->SourceAddress : &mode->CurrentAddress;
    offset = EtherWireEmit(Buffer, Service->BufferSize, Tx->DestinationAddress->Addr, source->Addr,
                           Service->HwAddressSize, Tx->ProtocolType);
  }
  for (UINT16 i = 0; i < Tx->FragmentCount; ++i) {
    CopyMem(Buffer + offset, Tx->FragmentTable[i].FragmentBuffer, Tx->FragmentTable[i].FragmentLength);
    offset += Tx->FragmentTable[i].FragmentLength;
  }
  return offset;
}

// How often a busy SNP is asked again (after taking back its finished buffers).
constexpr UINTN kTransmitTries = 4;

}  // namespace

VOID MnpCancelReceives(MNP_INSTANCE_DATA *Instance) {
  while (!TokenMapIsEmpty(&Instance->RxTokens)) {
    auto *token = static_cast<EFI_MANAGED_NETWORK_COMPLETION_TOKEN *>(TokenMapRemoveHead(&Instance->RxTokens, nullptr));
    token->Status = EFI_ABORTED;
    token->Packet.RxData = nullptr;
    gBS->SignalEvent(token->Event);
  }
}

VOID MnpFlushRxQueue(MNP_INSTANCE_DATA *Instance) {
  while (LIST_LINK *link = ListTakeFirst(&Instance->RxQueue)) FreeWrap(WrapOf(link));
  Instance->RxQueueCount = 0;
}

VOID MnpFreeBuffers(MNP_SERVICE_DATA *Service) {
  // Frames still lent out: their consumers are gone with the children.
  while (LIST_LINK *link = ListTakeFirst(&Service->Delivered)) FreeWrap(WrapOf(link));
  while (LIST_LINK *link = ListTakeFirst(&Service->SpareWraps))
    DestroyWrap(RECORD_FROM(link, MNP_RX_WRAP, Link, MNP_RX_SPARE_SIGNATURE));
  Service->SpareWrapCount = 0;
  while (LIST_LINK *link = ListTakeFirst(&Service->FreeRxBuffers)) {
    PoolFree(RxBufferOf(link));
    Service->RxBufferCount--;
  }
  DEBUG_ASSERT(Service->RxBufferCount == 0);
  while (LIST_LINK *link = ListTakeFirst(&Service->TxBuffers)) PoolFree(TxBufferOf(link));
  Service->TxBufferCount = 0;
  PoolFree(Service->Scratch);
  Service->Scratch = nullptr;
}

VOID EFIAPI MnpPollTimerNotify(EFI_EVENT Event, VOID *Context) {
  auto *service = static_cast<MNP_SERVICE_DATA *>(Context);
  bool poll = false;
  for (MNP_INSTANCE_DATA *instance : MnpChildren(service)) {
    if (instance->Configured && !instance->Config.DisableBackgroundPolling) poll = true;
  }
  if (poll) {
    ReceiveFrames(service);
    ReclaimTxBuffers(service);
  }
  AgeQueues(service);
}

EFI_STATUS EFIAPI MnpTransmit(EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token) {
  if (This == nullptr || Token == nullptr || Token->Event == nullptr || Token->Packet.TxData == nullptr)
    return EFI_INVALID_PARAMETER;
  MNP_INSTANCE_DATA *instance = MnpInstanceFromProtocol(This);
  MNP_SERVICE_DATA *service = instance->Service;
  EFI_MANAGED_NETWORK_TRANSMIT_DATA *tx = Token->Packet.TxData;
  TplScope level(TPL_CALLBACK);
  if (!instance->Configured) return EFI_NOT_STARTED;
  EFI_STATUS status = CheckTxData(service, tx);
  if (EFI_ERROR(status)) return status;
  if (TokenMapFindKey(&instance->RxTokens, Token) != nullptr) return EFI_ACCESS_DENIED;

  MNP_TX_BUFFER *buffer = TakeTxBuffer(service);
  if (buffer == nullptr) return EFI_NOT_READY;
  UINT32 length = BuildFrame(service, tx, buffer->Data);
  EFI_SIMPLE_NETWORK_PROTOCOL *snp = service->Snp;
  for (UINTN attempt = 0; attempt < kTransmitTries; ++attempt) {
    status = snp->Transmit(snp, 0, length, buffer->Data, nullptr, nullptr, nullptr);
    if (status != EFI_NOT_READY) break;
    ReclaimTxBuffers(service);
  }
  if (EFI_ERROR(status)) return status;
  buffer->InUse = true;
  // Some adapters hand back only the most recent buffer: ask at once, while it is that one.
  ReclaimTxBuffers(service);
  // The frame is SNP's now and the caller's fragments are free: the request is complete.
  Token->Status = EFI_SUCCESS;
  gBS->SignalEvent(Token->Event);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MnpReceive(EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token) {
  if (This == nullptr || Token == nullptr || Token->Event == nullptr) return EFI_INVALID_PARAMETER;
  MNP_INSTANCE_DATA *instance = MnpInstanceFromProtocol(This);
  TplScope level(TPL_CALLBACK);
  if (!instance->Configured) return EFI_NOT_STARTED;
  if (TokenMapFindKey(&instance->RxTokens, Token) != nullptr) return EFI_ACCESS_DENIED;
  EFI_STATUS status = TokenMapInsertTail(&instance->RxTokens, Token, nullptr);
  if (EFI_ERROR(status)) return status;
  DeliverQueued(instance);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MnpCancel(EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  MNP_INSTANCE_DATA *instance = MnpInstanceFromProtocol(This);
  {
    TplScope level(TPL_CALLBACK);
    if (!instance->Configured) return EFI_NOT_STARTED;
    if (Token == nullptr) {
      MnpCancelReceives(instance);
    } else {
      // Transmissions complete inside Transmit, so only receive tokens can be pending.
      NET_TOKEN_MAP_ITEM *item = TokenMapFindKey(&instance->RxTokens, Token);
      if (item == nullptr) return EFI_NOT_FOUND;
      TokenMapRemoveItem(&instance->RxTokens, item, nullptr);
      Token->Status = EFI_ABORTED;
      Token->Packet.RxData = nullptr;
      gBS->SignalEvent(Token->Event);
    }
  }
  // The cancelled tokens' deferred work has run when Cancel returns.
  DpcDispatch();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MnpPoll(EFI_MANAGED_NETWORK_PROTOCOL *This) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  MNP_INSTANCE_DATA *instance = MnpInstanceFromProtocol(This);
  bool received;
  {
    TplScope level(TPL_CALLBACK);
    if (!instance->Configured) return EFI_NOT_STARTED;
    received = ReceiveFrames(instance->Service);
    ReclaimTxBuffers(instance->Service);
  }
  DpcDispatch();
  return received ? EFI_SUCCESS : EFI_NOT_READY;
}
