// The link interface over the managed network and ARP.
#include "net/ip4/Ip4Link.h"

#include "net/lib/NetAddress.h"
#include "net/lib/NetDpc.h"
#include "net/lib/NetServiceChild.h"
#include "net/wire/EthernetWire.h"

namespace {

#define WAITING(Head) LIST_RECORDS((Head), IP4_LINK_TX_REQ, QueueLink, IP4_LINK_TX_SIGNATURE)
#define WAITS(Head) LIST_RECORDS((Head), IP4_ARP_WAIT, QueueLink, IP4_ARP_WAIT_SIGNATURE)

VOID EFIAPI TxDoneDpc(VOID *Context);
VOID EFIAPI RxDoneDpc(VOID *Context);
VOID EFIAPI ArpResolvedDpc(VOID *Context);

// The notifications only queue the completion's deferred call. Should that fail (the queue
// needs memory), the record is marked, and Ip4LinkReapLost completes it later at
// TPL_CALLBACK: a completion is never lost for good, and nothing waits for it forever.
VOID EFIAPI OnFrameSent(EFI_EVENT Event, VOID *Context) {
  if (EFI_ERROR(DpcQueue(TPL_CALLBACK, TxDoneDpc, Context))) static_cast<IP4_LINK_TX_REQ *>(Context)->Lost = TRUE;
}
VOID EFIAPI OnFrameReceived(EFI_EVENT Event, VOID *Context) {
  if (EFI_ERROR(DpcQueue(TPL_CALLBACK, RxDoneDpc, Context))) static_cast<IP4_LINK_RX_REQ *>(Context)->Lost = TRUE;
}
VOID EFIAPI OnArpResolved(EFI_EVENT Event, VOID *Context) {
  if (EFI_ERROR(DpcQueue(TPL_CALLBACK, ArpResolvedDpc, Context))) static_cast<IP4_ARP_WAIT *>(Context)->Lost = TRUE;
}

bool MacIsZero(const EFI_MAC_ADDRESS &Mac, UINT32 Length) {
  for (UINT32 i = 0; i < Length; ++i)
    if (Mac.Addr[i] != 0) return false;
  return true;
}

UINTN TxSize(UINT32 FragmentRoom) {
  return sizeof(IP4_LINK_TX_REQ) + (UINTN(FragmentRoom) - 1) * sizeof(EFI_MANAGED_NETWORK_FRAGMENT_DATA);
}

// The interface's spare transmit request when it has room for Count fragments, else a new
// one with its event; null on exhaustion. Every field but the event and the room is zero.
IP4_LINK_TX_REQ *TakeTx(IP4_LINK_IF *Interface, UINT32 Count) {
  IP4_LINK_TX_REQ *request = Interface->SpareSend;
  if (request != nullptr && request->FragmentRoom >= Count) {
    Interface->SpareSend = nullptr;
    const EFI_EVENT event = request->Completion.Event;
    const UINT32 room = request->FragmentRoom;
    ZeroMem(request, TxSize(room));
    request->Completion.Event = event;
    request->FragmentRoom = room;
    return request;
  }
  request = static_cast<IP4_LINK_TX_REQ *>(PoolAllocZero(TxSize(Count)));
  if (request == nullptr) return nullptr;
  if (EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, OnFrameSent, request, &request->Completion.Event))) {
    PoolFree(request);
    return nullptr;
  }
  request->FragmentRoom = Count;
  return request;
}

// The frame of Packet for the managed network (Ip4LinkWrapTx), or null.
IP4_LINK_TX_REQ *WrapTx(IP4_LINK_IF *Interface, IP4_INSTANCE_DATA *IpInstance, NET_BUFFER *Packet,
                        IP4_FRAME_DONE OnDone, VOID *Context) {
  UINT32 count = 0;
  for (UINT32 i = 0; i < Packet->BlockOpNum; ++i) count += Packet->BlockOp[i].Size != 0 ? 1 : 0;
  if (count == 0 || count > 0xFFFF) return nullptr;
  IP4_LINK_TX_REQ *request = TakeTx(Interface, count);
  if (request == nullptr) return nullptr;
  request->Signature = IP4_LINK_TX_SIGNATURE;
  ListInitHead(&request->QueueLink);
  request->Interface = Interface;
  request->IpInstance = IpInstance;
  request->OnDone = OnDone;
  request->Packet = Packet;
  request->Context = Context;
  request->SourceMac = Interface->StationMac;
  request->Completion.Status = EFI_NOT_READY;
  request->Completion.Packet.TxData = &request->TransmitData;

  EFI_MANAGED_NETWORK_TRANSMIT_DATA &tx = request->TransmitData;
  tx.DestinationAddress = &request->DestMac;
  tx.SourceAddress = &request->SourceMac;
  tx.ProtocolType = ETHER_TYPE_IPV4;
  tx.DataLength = Packet->TotalSize;
  tx.HeaderLength = 0;
  tx.FragmentCount = UINT16(count);
  // The buffer's fragment records have the managed network's layout.
  static_assert(sizeof(NET_FRAG_DESC) == sizeof(EFI_MANAGED_NETWORK_FRAGMENT_DATA));
  PktBufExportFragments(Packet, reinterpret_cast<NET_FRAG_DESC *>(tx.FragmentTable), &count);
  return request;
}

VOID DestroyTx(IP4_LINK_TX_REQ *Request) {
  gBS->CloseEvent(Request->Completion.Event);
  Request->Signature = 0;
  PoolFree(Request);
}

// A transmit request that is over (the managed network completed it, or never took it)
// becomes the interface's spare, with its event, unless there is one already. Called at
// TPL_CALLBACK, as every sender is.
VOID FreeTx(IP4_LINK_TX_REQ *Request) {
  IP4_LINK_IF *interface = Request->Interface;
  if (interface->SpareSend != nullptr) return DestroyTx(Request);
  Request->Signature = 0;
  interface->SpareSend = Request;
}

// Completes a frame that never reached the managed network.
VOID CompleteUnsent(IP4_LINK_TX_REQ *Request, EFI_STATUS Status) {
  ListRemove(&Request->QueueLink);
  Request->OnDone(Request->IpInstance, Request->Packet, Status, 0, Request->Context);
  FreeTx(Request);
}

EFI_STATUS Transmit(IP4_LINK_IF *Interface, IP4_LINK_TX_REQ *Request) {
  ListInsertTail(&Interface->SentFrames, &Request->QueueLink);
  EFI_STATUS status = Interface->MnpProtocol->Transmit(Interface->MnpProtocol, &Request->Completion);
  if (EFI_ERROR(status)) ListRemove(&Request->QueueLink);
  return status;
}

VOID FreeWait(IP4_ARP_WAIT *Wait) {
  gBS->CloseEvent(Wait->ResolvedEvent);
  Wait->Signature = 0;
  PoolFree(Wait);
}

IP4_ARP_WAIT *FindWait(IP4_LINK_IF *Interface, UINT32 TargetIp) {
  for (IP4_ARP_WAIT *wait : WAITS(&Interface->ArpQues))
    if (wait->TargetIp == TargetIp && !wait->Cancelled) return wait;
  return nullptr;
}

// The unicast next hop is not resolved yet: the frame waits for it, with at most one ARP
// request carrying an event per target.
EFI_STATUS WaitForArp(IP4_LINK_IF *Interface, IP4_LINK_TX_REQ *Request, UINT32 TargetIp) {
  if (IP4_ARP_WAIT *wait = FindWait(Interface, TargetIp)) {
    ListInsertTail(&wait->WaitingFrames, &Request->QueueLink);
    return EFI_SUCCESS;
  }
  auto *wait = PoolNewZero<IP4_ARP_WAIT>();
  if (wait == nullptr) return EFI_OUT_OF_RESOURCES;
  if (EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, OnArpResolved, wait, &wait->ResolvedEvent))) {
    PoolFree(wait);
    return EFI_OUT_OF_RESOURCES;
  }
  wait->Signature = IP4_ARP_WAIT_SIGNATURE;
  ListInitHead(&wait->WaitingFrames);
  wait->Interface = Interface;
  wait->TargetIp = TargetIp;
  EFI_STATUS status = Interface->ArpProtocol->Request(Interface->ArpProtocol, &wait->TargetIp, wait->ResolvedEvent,
                                                      &wait->TargetMac);
  if (EFI_ERROR(status) && status != EFI_NOT_READY) {
    FreeWait(wait);
    return status;
  }
  ListInsertHead(&wait->WaitingFrames, &Request->QueueLink);
  ListInsertHead(&Interface->ArpQues, &wait->QueueLink);
  return EFI_SUCCESS;
}

VOID EFIAPI TxDoneDpc(VOID *Context) {
  auto *request = static_cast<IP4_LINK_TX_REQ *>(Context);
  ListRemove(&request->QueueLink);
  request->OnDone(request->IpInstance, request->Packet, request->Completion.Status, 0, request->Context);
  FreeTx(request);
}

VOID EFIAPI ArpResolvedDpc(VOID *Context) {
  auto *wait = static_cast<IP4_ARP_WAIT *>(Context);
  IP4_LINK_IF *interface = wait->Interface;
  ListRemove(&wait->QueueLink);
  // Zeros: ARP gave up, or was told to.
  const bool failed = MacIsZero(wait->TargetMac, interface->MacLength);
  for (IP4_LINK_TX_REQ *request : WAITING(&wait->WaitingFrames)) {
    if (failed) {
      CompleteUnsent(request, EFI_NO_MAPPING);
      continue;
    }
    ListRemove(&request->QueueLink);
    request->DestMac = wait->TargetMac;
    EFI_STATUS status = Transmit(interface, request);
    if (EFI_ERROR(status)) {
      ListInitHead(&request->QueueLink);
      CompleteUnsent(request, status);
    }
  }
  FreeWait(wait);
}

// ---- Receiving

VOID FreeRx(IP4_LINK_RX_REQ *Request) {
  gBS->CloseEvent(Request->Completion.Event);
  Request->Signature = 0;
  PoolFree(Request);
}

// Runs when the last reference to a received frame's storage goes, with the frame's recycle
// event: the managed network may reuse its buffer.
VOID EFIAPI RecycleRx(VOID *Context) { gBS->SignalEvent(static_cast<EFI_EVENT>(Context)); }

// A receive that is over becomes the interface's spare, with its event, for the next post.
// Every path that ends a receive comes here at TPL_CALLBACK, before its owner may post again.
VOID RetireRx(IP4_LINK_RX_REQ *Request) {
  IP4_LINK_IF *interface = Request->Interface;
  if (interface->SpareReceive != nullptr) return FreeRx(Request);
  Request->Signature = 0;
  interface->SpareReceive = Request;
}

// The interface's spare receive, or a new one with its event; null on exhaustion.
IP4_LINK_RX_REQ *TakeRx(IP4_LINK_IF *Interface) {
  IP4_LINK_RX_REQ *request = Interface->SpareReceive;
  Interface->SpareReceive = nullptr;
  if (request == nullptr) {
    request = PoolNewZero<IP4_LINK_RX_REQ>();
    if (request == nullptr) return nullptr;
    if (EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, OnFrameReceived, request,
                                   &request->Completion.Event))) {
      PoolFree(request);
      return nullptr;
    }
  }
  request->Signature = IP4_LINK_RX_SIGNATURE;
  request->Interface = Interface;
  request->Lost = FALSE;
  request->Stopping = FALSE;
  request->Completion.Status = EFI_NOT_READY;
  request->Completion.Packet.RxData = nullptr;
  return request;
}

INTN LinkFlagsOf(const EFI_MANAGED_NETWORK_RECEIVE_DATA *RxData) {
  return (RxData->BroadcastFlag ? LINK_FLAG_BROADCAST : 0) | (RxData->MulticastFlag ? LINK_FLAG_MULTICAST : 0) |
         (RxData->PromiscuousFlag ? LINK_FLAG_PROMISCUOUS : 0);
}

VOID EFIAPI RxDoneDpc(VOID *Context) {
  auto *request = static_cast<IP4_LINK_RX_REQ *>(Context);
  IP4_LINK_IF *interface = request->Interface;
  // A receive that Ip4LinkStopReceive took is over even when its frame came first: its owner
  // no longer wants frames, and must not be asked to post again.
  const bool stopped = interface->PendingReceive != request || request->Stopping;
  if (interface->PendingReceive == request) interface->PendingReceive = nullptr;

  EFI_MANAGED_NETWORK_RECEIVE_DATA *rx = request->Completion.Packet.RxData;
  EFI_STATUS status = request->Completion.Status;
  if (!EFI_ERROR(status) && rx == nullptr) status = EFI_DEVICE_ERROR;
  if (!EFI_ERROR(status) && stopped) {
    gBS->SignalEvent(rx->RecycleEvent);
    status = EFI_ABORTED;
  }
  // The request is over before its owner hears of the frame, which may post the next.
  IP4_INSTANCE_DATA *owner = request->IpInstance;
  const IP4_FRAME_DONE onDone = request->OnDone;
  VOID *context = request->Context;
  RetireRx(request);
  if (EFI_ERROR(status)) return onDone(owner, nullptr, status, 0, context);

  // The frame is wrapped where it lies; its buffer goes back when the packet's storage does.
  const NET_FRAG_DESC fragment = {rx->DataLength, static_cast<UINT8 *>(rx->PacketData)};
  NET_BUFFER *packet = PktBufWrapFragments(&fragment, 1, 0, IP4_HEADER_MAX, RecycleRx, rx->RecycleEvent);
  if (packet == nullptr) {
    gBS->SignalEvent(rx->RecycleEvent);
    return onDone(owner, nullptr, EFI_OUT_OF_RESOURCES, 0, context);
  }
  onDone(owner, packet, EFI_SUCCESS, LinkFlagsOf(rx), context);
}

}  // namespace

IP4_LINK_IF *Ip4LinkCreate(EFI_MANAGED_NETWORK_PROTOCOL *MnpProtocol, EFI_HANDLE Controller, EFI_HANDLE DriverImage) {
  if (MnpProtocol == nullptr) return nullptr;
  EFI_SIMPLE_NETWORK_MODE mode;
  EFI_STATUS status = MnpProtocol->GetModeData(MnpProtocol, nullptr, &mode);
  if (EFI_ERROR(status) && status != EFI_NOT_STARTED) return nullptr;
  if (mode.HwAddressSize == 0 || mode.HwAddressSize > sizeof(EFI_MAC_ADDRESS)) return nullptr;

  auto *interface = PoolNewZero<IP4_LINK_IF>();
  if (interface == nullptr) return nullptr;
  interface->Signature = IP4_LINK_IF_SIGNATURE;
  ListInitHead(&interface->ServiceLink);
  interface->RefCnt = 1;
  interface->NicController = Controller;
  interface->DriverImage = DriverImage;
  interface->MnpProtocol = MnpProtocol;
  ListInitHead(&interface->ArpQues);
  ListInitHead(&interface->SentFrames);
  ListInitHead(&interface->IpInstances);
  interface->StationMac = mode.CurrentAddress;
  interface->LinkBroadcastMac = mode.BroadcastAddress;
  interface->MacLength = mode.HwAddressSize;
  // Some simple network drivers (U-Boot's) report a broadcast address of zeros; the link's
  // broadcast is then the all-ones address of its length.
  if (MacIsZero(interface->LinkBroadcastMac, interface->MacLength))
    SetMem(interface->LinkBroadcastMac.Addr, interface->MacLength, 0xFF);
  return interface;
}

EFI_STATUS Ip4LinkSetAddress(IP4_LINK_IF *Interface, UINT32 Address, UINT32 Mask) {
  const UINTN type = AddressClass(Address);
  const UINTN prefix = MaskToPrefix(Mask);
  DEBUG_ASSERT(type <= 3);
  DEBUG_ASSERT(prefix < 33);
  Interface->LocalAddress = Address;
  Interface->Netmask = Mask;
  Interface->SubnetBroadcast = Address | ~Mask;
  const UINTN classPrefix = type * 8 < prefix ? type * 8 : prefix;
  Interface->ClassBroadcast = Address | ~gIp4MaskTable[classPrefix <= IP4_MASK_MAX ? classPrefix : IP4_MASK_MAX];

  // The old ARP child goes before a new one is made.
  if (Interface->ArpChild != nullptr) {
    if (Interface->ArpProtocol != nullptr)
      gBS->CloseProtocol(Interface->ArpChild, &gEfiArpProtocolGuid, Interface->DriverImage, Interface->NicController);
    Interface->ArpProtocol = nullptr;
    ServiceChildDestroy(Interface->NicController, Interface->DriverImage, &gEfiArpServiceBindingProtocolGuid,
                        Interface->ArpChild);
    Interface->ArpChild = nullptr;
  }
  if (Address == 0) {
    Interface->Configured = TRUE;
    return EFI_SUCCESS;
  }

  EFI_STATUS status = ServiceChildCreate(Interface->NicController, Interface->DriverImage,
                                         &gEfiArpServiceBindingProtocolGuid, &Interface->ArpChild);
  if (EFI_ERROR(status)) {
    Interface->ArpChild = nullptr;
    return status;
  }
  EFI_ARP_PROTOCOL *arp = nullptr;
  status = gBS->OpenProtocol(Interface->ArpChild, &gEfiArpProtocolGuid, reinterpret_cast<VOID **>(&arp),
                             Interface->DriverImage, Interface->NicController, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (!EFI_ERROR(status)) {
    UINT8 station[4];
    WriteBigEndian32(station, Address);
    EFI_ARP_CONFIG_DATA config = {ETHER_TYPE_IPV4, 4, station, 0, 0, 0};
    status = arp->Configure(arp, &config);
    if (EFI_ERROR(status))
      gBS->CloseProtocol(Interface->ArpChild, &gEfiArpProtocolGuid, Interface->DriverImage, Interface->NicController);
  }
  if (EFI_ERROR(status)) {
    ServiceChildDestroy(Interface->NicController, Interface->DriverImage, &gEfiArpServiceBindingProtocolGuid,
                        Interface->ArpChild);
    Interface->ArpChild = nullptr;
    return status;
  }
  Interface->ArpProtocol = arp;
  Interface->Configured = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS Ip4LinkSendFrame(IP4_LINK_IF *Interface, IP4_INSTANCE_DATA *IpInstance, NET_BUFFER *Packet,
                            UINT32 NextHop, IP4_FRAME_DONE OnDone, VOID *Context) {
  DEBUG_ASSERT(Interface->Configured);
  if (!IsListEmpty(&Interface->SentFrames) || !IsListEmpty(&Interface->ArpQues)) Ip4LinkReapLost(Interface);
  IP4_LINK_TX_REQ *request = WrapTx(Interface, IpInstance, Packet, OnDone, Context);
  if (request == nullptr) return EFI_OUT_OF_RESOURCES;

  EFI_STATUS status = EFI_SUCCESS;
  if (NextHop == IP4_LIMITED_BROADCAST) {
    request->DestMac = Interface->LinkBroadcastMac;
  } else if ((NextHop & 0xF0000000u) == 0xE0000000u) {
    EFI_IP_ADDRESS group;
    ZeroMem(&group, sizeof(group));
    WriteBigEndian32(group.v4.Addr, NextHop);
    status = Interface->MnpProtocol->McastIpToMac(Interface->MnpProtocol, FALSE, &group, &request->DestMac);
  } else if (Interface->ArpProtocol == nullptr) {
    status = EFI_NO_MAPPING;
  } else {
    UINT32 target = HostToNet32(NextHop);
    status = Interface->ArpProtocol->Request(Interface->ArpProtocol, &target, nullptr, &request->DestMac);
    if (status == EFI_NOT_READY) {
      status = WaitForArp(Interface, request, target);
      if (!EFI_ERROR(status)) return EFI_SUCCESS;
    }
  }
  if (!EFI_ERROR(status)) status = Transmit(Interface, request);
  if (EFI_ERROR(status)) FreeTx(request);
  return status;
}

VOID Ip4LinkReapLost(IP4_LINK_IF *Interface) {
  TplScope level(TPL_CALLBACK);
  for (IP4_LINK_TX_REQ *request : WAITING(&Interface->SentFrames))
    if (request->Lost) TxDoneDpc(request);
  for (IP4_ARP_WAIT *wait : WAITS(&Interface->ArpQues))
    if (wait->Lost) ArpResolvedDpc(wait);
  IP4_LINK_RX_REQ *receive = Interface->PendingReceive;
  if (receive != nullptr && receive->Lost) RxDoneDpc(receive);
}

VOID Ip4LinkCancelFrames(IP4_LINK_IF *Interface, EFI_STATUS Status, IP4_FRAME_FILTER Filter, VOID *Context) {
  TplScope level(TPL_CALLBACK);
  Ip4LinkReapLost(Interface);
  for (IP4_ARP_WAIT *wait : WAITS(&Interface->ArpQues)) {
    for (IP4_LINK_TX_REQ *request : WAITING(&wait->WaitingFrames)) {
      if (Filter == nullptr || Filter(request, Context)) CompleteUnsent(request, Status);
    }
  }
  // A wait left without frames is given up; ARP's cancellation runs its completion, which
  // frees it, and may run other completions that change the list: start over after each.
  for (bool again = true; again;) {
    again = false;
    for (IP4_ARP_WAIT *wait : WAITS(&Interface->ArpQues)) {
      if (wait->Cancelled || !IsListEmpty(&wait->WaitingFrames)) continue;
      wait->Cancelled = TRUE;
      Interface->ArpProtocol->Cancel(Interface->ArpProtocol, &wait->TargetIp, wait->ResolvedEvent);
      again = true;
      break;
    }
  }
  for (IP4_LINK_TX_REQ *request : WAITING(&Interface->SentFrames)) {
    if (Filter == nullptr || Filter(request, Context))
      Interface->MnpProtocol->Cancel(Interface->MnpProtocol, &request->Completion);
  }
  // Frames the managed network completed already (as it does at once) finish here too.
  DpcDispatch();
}

bool Ip4LinkOwnedBy(const IP4_LINK_TX_REQ *Frame, VOID *Context) { return Frame->IpInstance == Context; }

bool Ip4LinkCarries(const IP4_LINK_TX_REQ *Frame, VOID *Context) {
  return Frame->Packet == Context || Frame->Context == Context;
}

VOID Ip4LinkDropSentPacket(IP4_INSTANCE_DATA *IpInstance, NET_BUFFER *Packet, EFI_STATUS Status, INTN LinkFlags,
                           VOID *Context) {
  PktBufRelease(Packet);
}

EFI_STATUS Ip4LinkRelease(IP4_LINK_IF *Interface, IP4_INSTANCE_DATA *IpInstance) {
  DEBUG_ASSERT(Interface->RefCnt > 0);
  Ip4LinkCancelFrames(Interface, EFI_ABORTED, Ip4LinkOwnedBy, IpInstance);
  if (--Interface->RefCnt > 0) return EFI_SUCCESS;

  Ip4LinkCancelFrames(Interface, EFI_ABORTED, Ip4LinkOwnedBy, nullptr);
  Ip4LinkStopReceive(Interface);
  DEBUG_ASSERT(IsListEmpty(&Interface->ArpQues) && IsListEmpty(&Interface->SentFrames));
  if (Interface->ArpProtocol != nullptr)
    gBS->CloseProtocol(Interface->ArpChild, &gEfiArpProtocolGuid, Interface->DriverImage, Interface->NicController);
  if (Interface->ArpChild != nullptr)
    ServiceChildDestroy(Interface->NicController, Interface->DriverImage, &gEfiArpServiceBindingProtocolGuid,
                        Interface->ArpChild);
  if (Interface->SpareReceive != nullptr) FreeRx(Interface->SpareReceive);
  if (Interface->SpareSend != nullptr) DestroyTx(Interface->SpareSend);
  ListRemove(&Interface->ServiceLink);
  Interface->Signature = 0;
  PoolFree(Interface);
  return EFI_SUCCESS;
}

EFI_STATUS Ip4LinkStartReceive(IP4_LINK_IF *Interface, IP4_INSTANCE_DATA *IpInstance, IP4_FRAME_DONE OnDone,
                               VOID *Context) {
  if (Interface->PendingReceive != nullptr) return EFI_ALREADY_STARTED;
  IP4_LINK_RX_REQ *request = TakeRx(Interface);
  if (request == nullptr) return EFI_OUT_OF_RESOURCES;
  request->IpInstance = IpInstance;
  request->OnDone = OnDone;
  request->Context = Context;

  Interface->PendingReceive = request;
  EFI_STATUS status = Interface->MnpProtocol->Receive(Interface->MnpProtocol, &request->Completion);
  if (EFI_ERROR(status)) {
    Interface->PendingReceive = nullptr;
    RetireRx(request);
  }
  return status;
}

VOID Ip4LinkStopReceive(IP4_LINK_IF *Interface) {
  TplScope level(TPL_CALLBACK);
  IP4_LINK_RX_REQ *request = Interface->PendingReceive;
  if (request == nullptr) return;
  request->Stopping = TRUE;
  Interface->MnpProtocol->Cancel(Interface->MnpProtocol, &request->Completion);
  // The cancel may have run the completion already. Otherwise it is queued (a frame came
  // before the cancel, or the cancel's own) and runs now, as stopped; or its deferred call
  // could not be queued, and it ends here.
  if (Interface->PendingReceive == request) {
    if (request->Lost)
      RxDoneDpc(request);
    else
      DpcDispatch();
  }
  if (Interface->PendingReceive == request) Interface->PendingReceive = nullptr;
}
