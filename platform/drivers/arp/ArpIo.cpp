// The ARP wire: the posted receive and its deferred work, and sending.
#include "net/lib/NetDpc.h"
#include "net/lib/NetList.h"
#include "platform/drivers/arp/ArpImpl.h"

namespace {

ARP_TX_FRAME *FrameOf(LIST_LINK *Link) { return RECORD_FROM(Link, ARP_TX_FRAME, Link, RECORD_NO_SIGNATURE); }

// Unlinking comes first because the link lives inside the frame, so the frame must be off
// SentFrames before its memory goes. The event is closed before the pool is freed since the frame
// is its notification context.
VOID FreeFrame(ARP_TX_FRAME *Frame) {
  ListRemove(&Frame->Link);
  if (Frame->Token.Event != nullptr) gBS->CloseEvent(Frame->Token.Event);
  PoolFree(Frame);
}

// The frame is the event's context, so each completion frees exactly the frame it belongs to,
// whatever order the sends finish in.
VOID EFIAPI TxDoneNotify(EFI_EVENT Event, VOID *Context) { FreeFrame(static_cast<ARP_TX_FRAME *>(Context)); }

// Runs at TPL_CALLBACK for each completed receive.
VOID EFIAPI ArpRxDpc(VOID *Context) {
  auto *service = static_cast<ARP_SERVICE_DATA *>(Context);
  // Both flags drop before anything else, so that the re-post at the end starts from a clear state
  // and can set RxPosted itself.
  service->RxDpcQueued = false;
  service->RxPosted = false;
  // Status and data are taken out of the token now because ArpPostReceive reuses the same token
  // and overwrites both.
  EFI_STATUS status = service->RxToken.Status;
  EFI_MANAGED_NETWORK_RECEIVE_DATA *rx = service->RxToken.Packet.RxData;
  service->RxToken.Packet.RxData = nullptr;
  if (!EFI_ERROR(status) && rx != nullptr) {
    if (!service->Destroying) ArpProcessPacket(service, static_cast<const UINT8 *>(rx->PacketData), rx->DataLength);
    // The packet data is on loan until this signal, so parsing has to come before it. A service
    // being destroyed still returns the frame, only unread.
    gBS->SignalEvent(rx->RecycleEvent);
  }
  // An aborted receive means the child is going away; otherwise keep one posted.
  if (status != EFI_ABORTED && !service->Destroying) ArpPostReceive(service);
}

}  // namespace

EFI_STATUS ArpPostReceive(ARP_SERVICE_DATA *Service) {
  Service->RxToken.Status = EFI_NOT_READY;
  Service->RxToken.Packet.RxData = nullptr;
  // Set before the call, because a receive may complete inside it; setting the flag afterwards
  // could undo what ArpRxNotify had cleared.
  Service->RxPosted = true;
  EFI_STATUS status = Service->Mnp->Receive(Service->Mnp, &Service->RxToken);
  // A receive completed inside Receive has already queued its deferred call.
  if (EFI_ERROR(status)) Service->RxPosted = false;
  return status;
}

VOID EFIAPI ArpRxNotify(EFI_EVENT Event, VOID *Context) {
  auto *service = static_cast<ARP_SERVICE_DATA *>(Context);
  if (!EFI_ERROR(DpcQueue(TPL_CALLBACK, ArpRxDpc, service))) {
    service->RxDpcQueued = true;
    return;
  }
  // Nothing to run the work later: give the frame back unread; the timer posts a new receive.
  service->RxPosted = false;
  EFI_MANAGED_NETWORK_RECEIVE_DATA *rx = service->RxToken.Packet.RxData;
  service->RxToken.Packet.RxData = nullptr;
  if (!EFI_ERROR(service->RxToken.Status) && rx != nullptr) {
    NetDropRecord(&service->Drops, "ARP", NetCheckFailed(NET_DROP_REASON::NoMemory, 0, 0));
    gBS->SignalEvent(rx->RecycleEvent);
  }
}

EFI_STATUS ArpSendPacket(ARP_SERVICE_DATA *Service, UINT16 Operation, const UINT8 *SenderSw, const UINT8 *TargetHw,
                         const UINT8 *TargetSw, const UINT8 *Destination) {
  const UINT32 hw = Service->HwAddressSize;
  auto *frame = PoolNewZero<ARP_TX_FRAME>();
  if (frame == nullptr) return EFI_OUT_OF_RESOURCES;
  ListInitHead(&frame->Link);
  EFI_STATUS status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, TxDoneNotify, frame, &frame->Token.Event);
  if (EFI_ERROR(status)) {
    PoolFree(frame);
    return status;
  }

  const ARP_IPV4_VIEW packet = {Operation, Service->StationMac.Addr, SenderSw, TargetHw, TargetSw};
  const UINT32 length = ArpWireEmit(frame->Packet, sizeof(frame->Packet), Service->HwType, UINT8(hw), packet);

  CopyMem(frame->Destination.Addr, Destination, hw);
  frame->TxData.DestinationAddress = &frame->Destination;
  frame->TxData.SourceAddress = nullptr;
  frame->TxData.ProtocolType = ETHER_TYPE_ARP;
  frame->TxData.DataLength = length;
  // With a zero header length MNP builds the media header itself from the addresses and protocol
  // type above; the null source address stands for the station's own.
  frame->TxData.HeaderLength = 0;
  frame->TxData.FragmentCount = 1;
  frame->TxData.FragmentTable[0].FragmentLength = length;
  frame->TxData.FragmentTable[0].FragmentBuffer = frame->Packet;
  frame->Token.Status = EFI_NOT_READY;
  frame->Token.Packet.TxData = &frame->TxData;

  // The frame must be on the list before Transmit, since TxDoneNotify may unlink and free it
  // during the call.
  ListInsertTail(&Service->SentFrames, &frame->Link);
  // The completion may free the frame before Transmit returns: not touched after success.
  status = Service->Mnp->Transmit(Service->Mnp, &frame->Token);
  if (EFI_ERROR(status)) FreeFrame(frame);
  return status;
}

EFI_STATUS ArpSendRequest(ARP_SERVICE_DATA *Service, ARP_CACHE_ENTRY *Pending) {
  return ArpSendPacket(Service, ARP_OPERATION_REQUEST, Pending->SenderSw, nullptr, Pending->SwAddress,
                       Service->BroadcastMac.Addr);
}

VOID ArpFreeSentFrames(ARP_SERVICE_DATA *Service) {
  while (!IsListEmpty(&Service->SentFrames)) FreeFrame(FrameOf(Service->SentFrames.ForwardLink));
}
