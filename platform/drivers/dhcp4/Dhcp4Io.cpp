// The exchange on the wire: the UDP child, sending, receiving, the timer, and what each
// decision of the state machine makes the driver do (callbacks included).
#include "lib/base/Memory.h"
#include "net/wire/Ip4Wire.h"
#include "platform/drivers/dhcp4/Dhcp4Impl.h"

namespace {

// Carries out over UDP what the client state machine decides. A timer tick or a received datagram
// yields a decision, and Dhcp4Apply turns it into messages, callbacks to the configured child, a
// move of the UDP child to another station, and the end of the exchange for whoever waits. A reply
// is first copied into a pool packet, which then passes to Dhcp4Apply to be kept or freed. Sends
// and the receive complete through events, so their records must stay alive until UDP is done with
// them.
constexpr const CHAR8 *kLayer = "DHCP4";

EFI_STATUS Callback(DHCP4_SERVICE_DATA *Service, EFI_DHCP4_EVENT Event, EFI_DHCP4_PACKET *Packet,
                    EFI_DHCP4_PACKET **NewPacket = nullptr) {
  // With nobody to ask, the answer is success and the exchange goes on by itself.
  if (Service->Active == nullptr || Service->Config.Dhcp4Callback == nullptr) return EFI_SUCCESS;
  if (NewPacket != nullptr) *NewPacket = nullptr;
  return Service->Config.Dhcp4Callback(&Service->Active->Protocol, Service->Config.CallbackContext,
                                       Service->Client.State, Event, Packet, NewPacket);
}

VOID ForgetOffer(DHCP4_SERVICE_DATA *Service) {
  if (Service->Offer != nullptr) PoolFree(Service->Offer);
  Service->Offer = nullptr;
}

VOID PostReceive(DHCP4_SERVICE_DATA *Service) {
  if (!Service->UdpConfigured || Service->RxPosted) return;
  // Marks the receive as pending: Dhcp4RxNotify ignores a notification that finds this status,
  // such as a late one from a receive aborted before this post.
  Service->RxToken.Status = EFI_NOT_READY;
  Service->RxToken.Packet.RxData = nullptr;
  // If Receive fails, RxPosted stays false and the next Dhcp4UseStation tries again, even when the
  // station does not change.
  Service->RxPosted = !EFI_ERROR(Service->Udp->Receive(Service->Udp, &Service->RxToken));
}

VOID EFIAPI Sent(EFI_EVENT Event, VOID *Context) {
  // Runs as the notification of a transmit token, or directly from Dhcp4FreeSends. The token's
  // status is not looked at; the retransmission schedule covers a lost message.
  auto *tx = static_cast<DHCP4_TX *>(Context);
  // One the service let go of is on no list.
  if (tx->Service != nullptr) ListRemove(&tx->Link);
  gBS->CloseEvent(tx->Token.Event);
  PoolFree(tx->Packet);
  PoolFree(tx);
}

// Builds the message the state asks for, lets the callback see (and replace) it, and sends.
VOID SendMessage(DHCP4_SERVICE_DATA *Service, UINT8 Type, EFI_DHCP4_EVENT Event, bool Broadcast) {
  EFI_DHCP4_PACKET *packet = Dhcp4BuildMessage(Service, Type);
  if (packet == nullptr) return;  // the next retransmission tries again
  EFI_DHCP4_PACKET *replacement = nullptr;
  if (EFI_ERROR(Callback(Service, Event, packet, &replacement))) {
    PoolFree(packet);
    // The client is back in Init before Dhcp4Finish, so whoever is told finds no exchange running.
    Dhcp4ClientReset(&Service->Client, Dhcp4Init);
    Dhcp4Finish(Service, EFI_ABORTED);
    return;
  }
  // The caller's packet stays the caller's: a copy goes.
  if (replacement != nullptr && replacement->Length >= DHCP_OPTIONS_OFFSET && replacement->Length <= replacement->Size) {
    EFI_DHCP4_PACKET *copy = static_cast<EFI_DHCP4_PACKET *>(
        PoolAllocCopy(offsetof(EFI_DHCP4_PACKET, Dhcp4) + replacement->Length, replacement));
    if (copy != nullptr) {
      // Only Length bytes were copied, so the spare room of the original is gone: Size 1000 with
      // Length 300 becomes 300 and 300. If the copy cannot be allocated, the packet built above
      // goes instead.
      copy->Size = copy->Length;
      PoolFree(packet);
      packet = copy;
    }
  }
  Dhcp4Send(Service, packet, Broadcast);
}

VOID SendRequest(DHCP4_SERVICE_DATA *Service, bool Broadcast) {
  // In the other states the address is not yet the client's to use, so the request leaves from
  // 0.0.0.0.
  const EFI_DHCP4_STATE state = Service->Client.State;
  // Renewing and rebinding go from the leased address.
  if (state == Dhcp4Renewing || state == Dhcp4Rebinding)
    Dhcp4UseStation(Service, Service->Client.Address, Service->SubnetMask);
  else
    Dhcp4UseStation(Service, 0, 0);
  SendMessage(Service, DHCP_REQUEST, Dhcp4SendRequest, Broadcast);
}

// Takes Ack: it becomes the lease's reply, or goes when the caller refuses it.
VOID Bound(DHCP4_SERVICE_DATA *Service, EFI_DHCP4_PACKET *Ack) {
  // Asked before the ACK replaces the old reply or the station moves, because an error here
  // refuses the lease.
  if (EFI_ERROR(Callback(Service, Dhcp4RcvdAck, Ack))) {
    PoolFree(Ack);
    Dhcp4ClientReset(&Service->Client, Dhcp4Init);
    Dhcp4Finish(Service, EFI_ABORTED);
    return;
  }
  if (Service->Reply != nullptr) PoolFree(Service->Reply);
  Service->Reply = Ack;
  ForgetOffer(Service);
  DHCP_WIRE_VIEW view;
  // Cleared first, so that an ACK that cannot be read does not leave the mask and router of an
  // earlier one in place.
  Service->SubnetMask = Service->Router = 0;
  if (Dhcp4PacketView(Ack, &view)) {
    DhcpWireAddressOption(view, DHCP_OPTION_SUBNET_MASK, &Service->SubnetMask);
    DhcpWireAddressOption(view, DHCP_OPTION_ROUTER, &Service->Router);
  }
  // Needs the mask read above. A renewal that keeps the address leaves the UDP child configured as
  // it is.
  Dhcp4UseStation(Service, Service->Client.Address, Service->SubnetMask);
  Callback(Service, Dhcp4BoundCompleted, Ack);
  Dhcp4Finish(Service, EFI_SUCCESS);
}

VOID Lost(DHCP4_SERVICE_DATA *Service) {
  // The callback still gets the lease's ACK, so the packet is freed only afterwards.
  Callback(Service, Dhcp4AddressLost, Service->Reply);
  if (Service->Reply != nullptr) PoolFree(Service->Reply);
  Service->Reply = nullptr;
  Service->SubnetMask = Service->Router = 0;
  Dhcp4UseStation(Service, 0, 0);
  Dhcp4Finish(Service, EFI_ABORTED);
}

// What a reply said, for the state machine.
DHCP4_REPLY ReplyOf(const DHCP_WIRE_VIEW &View) {
  // Zeroed because the results of the last two option reads are ignored: a renewal or rebinding
  // time of 0 means not given.
  DHCP4_REPLY reply = {};
  reply.Op = View.Header->Op;
  reply.HwType = View.Header->HwType;
  reply.HwLength = View.Header->HwLength;
  reply.Xid = View.Header->Xid.Get();
  // Points into the packet, so the reply is good only as long as the packet is.
  reply.ClientHw = View.Header->ClientHw;
  reply.MessageType = DhcpWireMessageType(View);
  reply.YourAddress = ReadBigEndian32(View.Header->YourAddress);
  reply.HasServerId = DhcpWireAddressOption(View, DHCP_OPTION_SERVER_ID, &reply.ServerId);
  reply.HasLeaseTime = DhcpWireUint32Option(View, DHCP_OPTION_LEASE_TIME, &reply.LeaseTime);
  DhcpWireUint32Option(View, DHCP_OPTION_RENEWAL_TIME, &reply.RenewalTime);
  DhcpWireUint32Option(View, DHCP_OPTION_REBINDING_TIME, &reply.RebindingTime);
  return reply;
}

// One datagram from port 67: copied into a packet of our own, checked and decided on.
VOID Received(DHCP4_SERVICE_DATA *Service, const EFI_UDP4_RECEIVE_DATA *RxData) {
  const UINT32 length = RxData->DataLength;
  // This bound also keeps the allocation size below from wrapping.
  if (length > DHCP4_MAX_MESSAGE)
    return NetDropRecord(&Service->Drops, kLayer, NetCheckFailed(NET_DROP_REASON::TooLong, DHCP4_MAX_MESSAGE, length));
  auto *packet = static_cast<EFI_DHCP4_PACKET *>(PoolAlloc(offsetof(EFI_DHCP4_PACKET, Dhcp4) + length + 1));
  if (packet == nullptr) return NetDropRecord(&Service->Drops, kLayer, NetCheckFailed(NET_DROP_REASON::NoMemory, 0, 0));
  packet->Size = packet->Length = length;
  auto *bytes = reinterpret_cast<UINT8 *>(&packet->Dhcp4);
  for (UINT32 i = 0, at = 0; i < RxData->FragmentCount && at < length; ++i) {
    // Each piece is cut to the room left: with a DataLength of 300, fragments of 200 and 150 give
    // 200 and 100 bytes.
    UINT32 take = RxData->FragmentTable[i].FragmentLength;
    if (take > length - at) take = length - at;
    CopyMem(bytes + at, RxData->FragmentTable[i].FragmentBuffer, take);
    at += take;
  }
  DHCP_WIRE_VIEW view;
  const NET_CHECK check = DhcpWireParse(bytes, length, &view);
  if (!check.Passed()) {
    PoolFree(packet);
    return NetDropRecord(&Service->Drops, kLayer, check);
  }
  // From here the packet belongs to Dhcp4Apply, which keeps or frees it.
  const DHCP4_DECISION decision = Dhcp4ClientReceive(&Service->Client, Dhcp4Input(Service), ReplyOf(view));
  Dhcp4Apply(Service, decision, packet);
}

}  // namespace

DHCP4_INPUT Dhcp4Input(DHCP4_SERVICE_DATA *Service) {
  // A linear congruential step: the transactions need only differ, not be secret, since a
  // reply must also name our hardware address and arrive on our link.
  Service->Random = Service->Random * 1664525u + 1013904223u;
  // Every call steps the sequence, timer ticks included. The arithmetic wraps at 32 bits, and a
  // value of 0 moves on to 1013904223.
  return {Service->Now, Service->Random};
}

EFI_STATUS Dhcp4UseStation(DHCP4_SERVICE_DATA *Service, UINT32 Station, UINT32 Mask) {
  if (Service->UdpConfigured && Service->UdpStation == Station) {
    PostReceive(Service);
    return EFI_SUCCESS;
  }
  // UDP4 refuses a new station address on a configured instance, so it is reset first. If
  // Configure then fails, UdpConfigured stays false and the next call starts over.
  Dhcp4ReleaseUdp(Service);
  EFI_UDP4_CONFIG_DATA config = {};
  config.AcceptBroadcast = TRUE;
  config.TimeToLive = 64;
  WriteBigEndian32(config.StationAddress.Addr, Station);
  WriteBigEndian32(config.SubnetMask.Addr, Station == 0 ? 0 : Mask);
  config.StationPort = DHCP_CLIENT_PORT;
  config.RemotePort = DHCP_SERVER_PORT;
  EFI_STATUS status = Service->Udp->Configure(Service->Udp, &config);
  if (EFI_ERROR(status)) return status;
  Service->UdpConfigured = true;
  Service->UdpStation = Station;
  PostReceive(Service);
  return EFI_SUCCESS;
}

VOID Dhcp4ReleaseUdp(DHCP4_SERVICE_DATA *Service) {
  if (!Service->UdpConfigured) return;
  // Aborts the posted receive; sends still under way finish by themselves.
  Service->Udp->Configure(Service->Udp, nullptr);
  Service->UdpConfigured = false;
  // Makes Dhcp4RxNotify ignore the aborted receive and lets PostReceive post a new one.
  Service->RxPosted = false;
}

EFI_STATUS Dhcp4Send(DHCP4_SERVICE_DATA *Service, EFI_DHCP4_PACKET *Packet, bool Broadcast) {
  auto *tx = PoolNewZero<DHCP4_TX>();
  if (tx == nullptr || EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Sent, tx, &tx->Token.Event))) {
    PoolFree(tx);
    PoolFree(Packet);
    return EFI_OUT_OF_RESOURCES;
  }
  tx->Service = Service;
  tx->Packet = Packet;
  WriteBigEndian32(tx->Session.DestinationAddress.Addr, Broadcast ? IP4_LIMITED_BROADCAST : Service->Client.ServerId);
  tx->Session.DestinationPort = DHCP_SERVER_PORT;
  tx->TxData.UdpSessionData = &tx->Session;
  tx->TxData.DataLength = Packet->Length;
  tx->TxData.FragmentCount = 1;
  // UDP reads the message in place, so Packet belongs to the send record until Sent frees both.
  tx->TxData.FragmentTable[0] = {Packet->Length, &Packet->Dhcp4};
  tx->Token.Status = EFI_NOT_READY;
  tx->Token.Packet.TxData = &tx->TxData;
  // Linked before Transmit, because the send may complete, and Sent unlink it, before Transmit
  // returns.
  ListInsertTail(&Service->Sends, &tx->Link);
  EFI_STATUS status = Service->Udp->Transmit(Service->Udp, &tx->Token);
  // A token that Transmit refused is never signalled, so Sent will not run and the cleanup happens
  // here.
  if (EFI_ERROR(status)) {
    ListRemove(&tx->Link);
    gBS->CloseEvent(tx->Token.Event);
    PoolFree(Packet);
    PoolFree(tx);
  }
  return status;
}

VOID Dhcp4FreeSends(DHCP4_SERVICE_DATA *Service) {
  while (!IsListEmpty(&Service->Sends)) {
    DHCP4_TX *tx = RECORD_FROM(Service->Sends.ForwardLink, DHCP4_TX, Link, RECORD_NO_SIGNATURE);
    // Already completed but not yet notified: freed at once through Sent.
    if (tx->Token.Status != EFI_NOT_READY) {
      Sent(tx->Token.Event, tx);
      continue;
    }
    // Still in UDP's hands: cancelled, it completes later and frees itself then.
    if (Service->UdpConfigured) Service->Udp->Cancel(Service->Udp, &tx->Token);
    ListRemove(&tx->Link);
    // Tells Sent to leave the list alone, as the service that holds its head may be freed by then.
    tx->Service = nullptr;
  }
}

VOID Dhcp4Finish(DHCP4_SERVICE_DATA *Service, EFI_STATUS Status) {
  if (Service->Waiter != nullptr) {
    Service->Waiter->Done = true;
    Service->Waiter->Status = Status;
    Service->Waiter = nullptr;
  }
  if (Service->CompletionEvent != nullptr) {
    EFI_EVENT event = Service->CompletionEvent;
    // Cleared before the signal, since the event's notification may start another exchange with an
    // event of its own.
    Service->CompletionEvent = nullptr;
    gBS->SignalEvent(event);
  }
}

EFI_STATUS Dhcp4Wait(DHCP4_SERVICE_DATA *Service, DHCP4_WAITER *Waiter) {
  EFI_UDP4_PROTOCOL *udp = Service->Udp;
  // Each exchange ends by itself: every wait of the schedule is finite.
  while (!Waiter->Done) {
    // The caller must be below TPL_CALLBACK, or the timer and receive notifications that end the
    // wait cannot run. Done is tested again after the poll to save a stall of 10 ms.
    udp->Poll(udp);
    if (Waiter->Done) break;
    gBS->Stall(DHCP4_POLL_STALL);
  }
  return Waiter->Status;
}

VOID Dhcp4Apply(DHCP4_SERVICE_DATA *Service, const DHCP4_DECISION &Decision, EFI_DHCP4_PACKET *Packet) {
  // Set by the branches that take over Packet; otherwise it is freed at the end.
  bool keep = false;
  switch (Decision.Action) {
    case DHCP4_ACTION::None: break;
    case DHCP4_ACTION::Drop: NetDropRecord(&Service->Drops, kLayer, Decision.Drop); break;
    case DHCP4_ACTION::SendDiscover:
      ForgetOffer(Service);
      Dhcp4UseStation(Service, 0, 0);
      SendMessage(Service, DHCP_DISCOVER, Dhcp4SendDiscover, true);
      break;
    case DHCP4_ACTION::SendRequest:
      // A kept offer selected as the collecting time ended.
      if (Service->Client.State == Dhcp4Requesting && Service->Client.Tries == 1 && Service->Offer != nullptr)
        Callback(Service, Dhcp4SelectOffer, Service->Offer);
      // Tries is 1 only at the first send, so retransmissions do not announce the renewal again;
      // the same holds for rebinding below.
      if (Service->Client.State == Dhcp4Renewing && Service->Client.Tries == 1)
        Callback(Service, Dhcp4EnterRenewing, Service->Reply);
      if (Service->Client.State == Dhcp4Rebinding && Service->Client.Tries == 1)
        Callback(Service, Dhcp4EnterRebinding, Service->Reply);
      SendRequest(Service, Decision.Broadcast);
      break;
    case DHCP4_ACTION::Offered: {
      const EFI_STATUS answer = Callback(Service, Dhcp4RcvdOffer, Packet);
      // Means keep collecting. It must be tested before the general error check, since
      // EFI_NOT_READY is an error code too. The first such offer is kept here and in the client;
      // later ones are freed.
      if (answer == EFI_NOT_READY) {
        if (Service->Offer == nullptr) {
          Service->Offer = Packet;
          keep = true;
          Dhcp4ClientKeep(&Service->Client, Decision.Address, Decision.ServerId);
        }
        break;
      }
      if (EFI_ERROR(answer)) {
        Dhcp4ClientReset(&Service->Client, Dhcp4Init);
        Dhcp4Finish(Service, EFI_ABORTED);
        break;
      }
      ForgetOffer(Service);
      Service->Offer = Packet;
      keep = true;
      Callback(Service, Dhcp4SelectOffer, Packet);
      // The offer is already held by the service, so the nested call gets no packet and cannot
      // free it.
      Dhcp4Apply(Service, Dhcp4ClientSelect(&Service->Client, Dhcp4Input(Service), Decision.Address, Decision.ServerId),
                 nullptr);
      break;
    }
    case DHCP4_ACTION::Bound:
      if (Packet == nullptr) break;
      // Bound takes the packet even when the callback refuses it, and frees it then.
      keep = true;
      Bound(Service, Packet);
      break;
    case DHCP4_ACTION::Failed:
      Callback(Service, Dhcp4Fail, nullptr);
      // A renewal the caller asked for can fail and leave the client Bound, with its lease.
      if (Service->Client.State != Dhcp4Bound) ForgetOffer(Service);
      Dhcp4Finish(Service, Decision.Status);
      break;
    case DHCP4_ACTION::AddressLost:
      // A packet here is the refusal of a renewal; without one, the lease ran out on a tick.
      if (Packet != nullptr) Callback(Service, Dhcp4RcvdNak, Packet);
      Lost(Service);
      break;
  }
  // A DISCOVER decided on a reply is a restart after a NAK; one decided on a tick has no packet.
  if (Decision.Action == DHCP4_ACTION::SendDiscover && Packet != nullptr) Callback(Service, Dhcp4RcvdNak, Packet);
  if (!keep && Packet != nullptr) PoolFree(Packet);
}

VOID EFIAPI Dhcp4TimerNotify(EFI_EVENT Event, VOID *Context) {
  auto *service = static_cast<DHCP4_SERVICE_DATA *>(Context);
  // The clock advances even with no child configured. It counts ticks, so a timeout of 4 s is 40
  // of them.
  service->Now += DHCP4_TICK;
  if (service->Active == nullptr) return;
  Dhcp4Apply(service, Dhcp4ClientTick(&service->Client, Dhcp4Input(service)), nullptr);
}

VOID EFIAPI Dhcp4RxNotify(EFI_EVENT Event, VOID *Context) {
  auto *service = static_cast<DHCP4_SERVICE_DATA *>(Context);
  if (!service->RxPosted || service->RxToken.Status == EFI_NOT_READY) return;
  // Cleared before the reply is handled, because handling it may move the station and post a new
  // receive. The PostReceive at the end then does nothing. For the same reason rx is read out of
  // the token first.
  service->RxPosted = false;
  EFI_UDP4_RECEIVE_DATA *rx = service->RxToken.Packet.RxData;
  if (service->RxToken.Status == EFI_SUCCESS && rx != nullptr) {
    if (service->Active != nullptr) Received(service, rx);
    // Returns the buffer to UDP, whether or not a child wanted the data; Received has made its own
    // copy.
    gBS->SignalEvent(rx->RecycleSignal);
  }
  // An aborted receive is not posted again; after any other status the next one is.
  if (service->RxToken.Status != EFI_ABORTED) PostReceive(service);
}
