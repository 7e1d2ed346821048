// The ARP wire: the posted receive, packet parsing (RFC 826's merge and answer) and sending.
#include "net/lib/NetDpc.h"
#include "net/lib/NetList.h"
#include "platform/drivers/arp/ArpImpl.h"

namespace {

ARP_TX_FRAME *FrameOf(LIST_LINK *Link) { return RECORD_FROM(Link, ARP_TX_FRAME, Link, RECORD_NO_SIGNATURE); }

VOID FreeFrame(ARP_TX_FRAME *Frame) {
  ListRemove(&Frame->Link);
  if (Frame->Token.Event != nullptr) gBS->CloseEvent(Frame->Token.Event);
  PoolFree(Frame);
}

VOID EFIAPI TxDoneNotify(EFI_EVENT Event, VOID *Context) { FreeFrame(static_cast<ARP_TX_FRAME *>(Context)); }

bool IsZero(const UINT8 *Bytes, UINTN Length) {
  for (UINTN i = 0; i < Length; ++i)
    if (Bytes[i] != 0) return false;
  return true;
}

// Runs at TPL_CALLBACK for each completed receive.
VOID EFIAPI ArpRxDpc(VOID *Context) {
  auto *service = static_cast<ARP_SERVICE_DATA *>(Context);
  service->RxDpcQueued = false;
  service->RxPosted = false;
  EFI_STATUS status = service->RxToken.Status;
  EFI_MANAGED_NETWORK_RECEIVE_DATA *rx = service->RxToken.Packet.RxData;
  service->RxToken.Packet.RxData = nullptr;
  if (!EFI_ERROR(status) && rx != nullptr) {
    if (!service->Destroying) ArpProcessPacket(service, static_cast<const UINT8 *>(rx->PacketData), rx->DataLength);
    gBS->SignalEvent(rx->RecycleEvent);
  }
  // An aborted receive means the child is going away; otherwise keep one posted.
  if (status != EFI_ABORTED && !service->Destroying) ArpPostReceive(service);
}

}  // namespace

EFI_STATUS ArpPostReceive(ARP_SERVICE_DATA *Service) {
  Service->RxToken.Status = EFI_NOT_READY;
  Service->RxToken.Packet.RxData = nullptr;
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
  // Nothing to run the work later: give the frame back; the timer posts a new receive.
  service->RxPosted = false;
  EFI_MANAGED_NETWORK_RECEIVE_DATA *rx = service->RxToken.Packet.RxData;
  service->RxToken.Packet.RxData = nullptr;
  if (!EFI_ERROR(service->RxToken.Status) && rx != nullptr) gBS->SignalEvent(rx->RecycleEvent);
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

  UINT8 *p = frame->Packet;
  WriteBigEndian16(p, Service->HwType);
  WriteBigEndian16(p + 2, ARP_IPV4_TYPE);
  p[4] = UINT8(hw);
  p[5] = ARP_IPV4_LENGTH;
  WriteBigEndian16(p + 6, Operation);
  p += ARP_FIXED_HEADER;
  CopyMem(p, Service->StationMac.Addr, hw);
  CopyMem(p + hw, SenderSw, ARP_IPV4_LENGTH);
  if (TargetHw != nullptr) CopyMem(p + hw + ARP_IPV4_LENGTH, TargetHw, hw);
  CopyMem(p + 2 * hw + ARP_IPV4_LENGTH, TargetSw, ARP_IPV4_LENGTH);
  const UINT32 length = ARP_FIXED_HEADER + 2 * (hw + ARP_IPV4_LENGTH);

  CopyMem(frame->Destination.Addr, Destination, hw);
  frame->TxData.DestinationAddress = &frame->Destination;
  frame->TxData.SourceAddress = nullptr;
  frame->TxData.ProtocolType = ARP_ETHER_TYPE;
  frame->TxData.DataLength = length;
  frame->TxData.HeaderLength = 0;
  frame->TxData.FragmentCount = 1;
  frame->TxData.FragmentTable[0].FragmentLength = length;
  frame->TxData.FragmentTable[0].FragmentBuffer = frame->Packet;
  frame->Token.Status = EFI_NOT_READY;
  frame->Token.Packet.TxData = &frame->TxData;

  ListInsertTail(&Service->SentFrames, &frame->Link);
  // The completion may free the frame before Transmit returns: not touched after success.
  status = Service->Mnp->Transmit(Service->Mnp, &frame->Token);
  if (EFI_ERROR(status)) FreeFrame(frame);
  return status;
}

EFI_STATUS ArpSendRequest(ARP_SERVICE_DATA *Service, ARP_CACHE_ENTRY *Pending) {
  return ArpSendPacket(Service, ARP_OP_REQUEST, Pending->SenderSw, nullptr, Pending->SwAddress,
                       Service->BroadcastMac.Addr);
}

VOID ArpFreeSentFrames(ARP_SERVICE_DATA *Service) {
  while (!IsListEmpty(&Service->SentFrames)) FreeFrame(FrameOf(Service->SentFrames.ForwardLink));
}

VOID ArpProcessPacket(ARP_SERVICE_DATA *Service, const UINT8 *Packet, UINT32 Length) {
  const UINT32 hw = Service->HwAddressSize;
  if (Packet == nullptr || Length < ARP_FIXED_HEADER) return;
  if (ReadBigEndian16(Packet) != Service->HwType || ReadBigEndian16(Packet + 2) != ARP_IPV4_TYPE) return;
  if (Packet[4] != hw || Packet[5] != ARP_IPV4_LENGTH) return;
  // Both lengths are now ours, so this sum is small.
  if (Length < ARP_FIXED_HEADER + 2 * (hw + ARP_IPV4_LENGTH)) return;
  const UINT16 operation = ReadBigEndian16(Packet + 6);
  if (operation != ARP_OP_REQUEST && operation != ARP_OP_REPLY) return;

  const UINT8 *senderHw = Packet + ARP_FIXED_HEADER;
  const UINT8 *senderSw = senderHw + hw;
  const UINT8 *targetSw = senderSw + ARP_IPV4_LENGTH + hw;
  // A group address never owns a protocol address, and our own packets teach nothing.
  if ((senderHw[0] & 0x01) != 0 || CompareMem(senderHw, Service->StationMac.Addr, hw) == 0) return;
  if (ArpDenied(Service, senderSw, senderHw)) return;

  // RFC 826: update what we know of the sender first. A sender of 0.0.0.0 (a probe) and a
  // sender claiming one of our own addresses are never learnt.
  const bool learnable = !IsZero(senderSw, ARP_IPV4_LENGTH) && ArpInstanceForStation(Service, senderSw) == nullptr;
  bool merged = false;
  if (learnable) {
    if (ARP_CACHE_ENTRY *entry = ArpFindSw(&Service->Resolved, senderSw)) {
      if (!entry->Static) {
        CopyMem(entry->HwAddress.Addr, senderHw, hw);
        entry->Remaining = entry->Lifetime;
      }
      merged = true;
    }
    if (ARP_CACHE_ENTRY *pending = ArpFindSw(&Service->Pending, senderSw)) {
      ListRemove(&pending->Link);
      Service->PendingCount--;
      if (!merged) ArpAddResolved(Service, senderSw, senderHw, UINT32(pending->Lifetime));
      merged = true;
      ArpCompletePending(Service, pending, senderHw);
      PoolFree(pending);
    }
  }

  // Then, when the packet is for one of our addresses, learn the sender and answer.
  ARP_INSTANCE_DATA *target = ArpInstanceForStation(Service, targetSw);
  if (target == nullptr) return;
  if (learnable && !merged) ArpAddResolved(Service, senderSw, senderHw, target->EntryTimeOut);
  if (operation == ARP_OP_REQUEST) ArpSendPacket(Service, ARP_OP_REPLY, target->Station, senderHw, senderSw, senderHw);
}
