/*
 * Plays the UDP4 protocol for its child instances without a network below. The static entry points
 * find the service through Owner and the child's own state through StateOf. Outgoing data is
 * joined into one datagram and handed to onSend; incoming data passes from Deliver through
 * DeliverNow to a posted receive token, or waits in the child's queue until Receive asks for it.
 * Complete lends each datagram to the consumer, and lent_ keeps its memory alive until the
 * consumer has signalled the recycle event and Purge runs.
 */
#include "platform/host/net/ScriptedUdp4.h"

#include <algorithm>
#include <cstring>

namespace host {

namespace {

EFI_IPv4_ADDRESS ToEfi(const Ip4Address &a) {
  EFI_IPv4_ADDRESS out;
  std::memcpy(out.Addr, a.data(), 4);
  return out;
}
Ip4Address FromEfi(const EFI_IPv4_ADDRESS &a) { return {a.Addr[0], a.Addr[1], a.Addr[2], a.Addr[3]}; }

}  // namespace

// One datagram lent to a consumer: the receive record and its pieces, until recycled.
struct ScriptedUdp4::Lending {
  std::vector<uint8_t> payload;
  // Raw bytes, because the fragment table's length differs from one datagram to the next.
  std::vector<uint8_t> record;  // EFI_UDP4_RECEIVE_DATA with its fragment table
  EFI_EVENT recycle = nullptr;
  bool recycled = false;

  // Only marks the entry: this runs as the event's own notification, so closing the event and
  // freeing the memory wait for Purge.
  static VOID EFIAPI Recycled(EFI_EVENT, VOID *Context) { static_cast<Lending *>(Context)->recycled = true; }
};

// The entry points must stand in the order of the members of EFI_UDP4_PROTOCOL.
ScriptedUdp4::ScriptedUdp4(EFI_HANDLE controller, Firmware &firmware)
    : ScriptedService(controller, gEfiUdp4ServiceBindingProtocolGuid, gEfiUdp4ProtocolGuid,
                      EFI_UDP4_PROTOCOL{GetModeData, Configure, Groups, Routes, Transmit, Receive, Cancel, Poll},
                      firmware) {}

ScriptedUdp4::~ScriptedUdp4() {
  *alive_ = false;
  // The events' context points into lent_, which is about to be destroyed, so those still open are
  // closed first.
  for (auto &entry : lent_) firmware_.Events().Close(entry.second->recycle);
}

size_t ScriptedUdp4::Lent() const {
  // Recycled entries can linger until the next Purge, so the size of lent_ would count too many.
  return size_t(std::count_if(lent_.begin(), lent_.end(), [](const auto &e) { return !e.second->recycled; }));
}

void ScriptedUdp4::ChildDestroyed(const EFI_UDP4_PROTOCOL *protocol) { states_.erase(protocol); }

// The first use creates an unconfigured state. Map entries do not move, so the pointer holds until
// the child is destroyed.
ScriptedUdp4::ChildState *ScriptedUdp4::StateOf(const EFI_UDP4_PROTOCOL *This) { return &states_[This]; }

bool ScriptedUdp4::Deliver(UdpDatagram datagram) {
  if (options.latency == 0) {
    // Worked out before the delivery, which moves the datagram away and may run consumer code that
    // reconfigures a child. A datagram dropped on a full queue still counts as taken.
    const bool taken = std::any_of(states_.begin(), states_.end(), [&](const auto &s) {
      return s.second.configured && s.second.port == datagram.destinationPort;
    });
    DeliverNow(std::move(datagram));
    return taken;
  }
  std::shared_ptr<bool> alive = alive_;
  // The receiving child is looked up when the time comes, not now, so a delayed delivery reports
  // true even if no child is bound to the port.
  firmware_.Events().At(firmware_.Events().Now() + options.latency, [this, alive, datagram] {
    if (*alive) DeliverNow(datagram);
  });
  return true;
}

void ScriptedUdp4::Purge() {
  for (auto it = lent_.begin(); it != lent_.end();) {
    if (!it->second->recycled) {
      ++it;
      continue;
    }
    // The event goes before the entry, since its context is the Lending that the erase frees.
    firmware_.Events().Close(it->second->recycle);
    it = lent_.erase(it);
  }
}

void ScriptedUdp4::DeliverNow(UdpDatagram datagram) {
  Purge();
  for (auto &entry : states_) {
    ChildState &state = entry.second;
    if (!state.configured || state.port != datagram.destinationPort) continue;
    if (!state.receives.empty()) {
      EFI_UDP4_COMPLETION_TOKEN *token = state.receives.front();
      // Taken off the list before it completes: the notification may post the same token again,
      // which Receive refuses while it is still listed.
      state.receives.pop_front();
      Complete(state, token, datagram);
    } else if (state.queue.size() < options.queueLimit) {
      state.queue.push_back(std::move(datagram));
    } else {
      calls.queueDrops++;
    }
    // The first child on the port takes the datagram, which may have been moved from by now.
    return;
  }
}

void ScriptedUdp4::Complete(ChildState &state, EFI_UDP4_COMPLETION_TOKEN *token, const UdpDatagram &datagram) {
  auto lending = std::make_unique<Lending>();
  // The fragments point into this copy, so it must not be resized once the table is filled.
  lending->payload = datagram.payload;
  const size_t length = lending->payload.size();
  const size_t piece = options.pieceSize == 0 || length == 0 ? std::max<size_t>(length, 1) : options.pieceSize;
  // Rounds up: 1000 bytes in pieces of 400 make 3 fragments of 400, 400 and 200. An empty payload
  // still gets one fragment, of length 0.
  const size_t pieces = length == 0 ? 1 : (length + piece - 1) / piece;
  // The receive structure already contains the first table entry, hence one less.
  lending->record.resize(sizeof(EFI_UDP4_RECEIVE_DATA) + (pieces - 1) * sizeof(EFI_UDP4_FRAGMENT_DATA));
  auto *rx = reinterpret_cast<EFI_UDP4_RECEIVE_DATA *>(lending->record.data());
  firmware_.Events().Create(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Lending::Recycled, lending.get(), nullptr,
                            &lending->recycle);
  rx->RecycleSignal = lending->recycle;
  rx->UdpSession.SourceAddress = ToEfi(datagram.source);
  rx->UdpSession.SourcePort = datagram.sourcePort;
  rx->UdpSession.DestinationAddress = ToEfi(datagram.destination);
  rx->UdpSession.DestinationPort = datagram.destinationPort;
  rx->DataLength = UINT32(length);
  rx->FragmentCount = UINT32(pieces);
  for (size_t i = 0; i < pieces; ++i) {
    const size_t offset = i * piece;
    rx->FragmentTable[i].FragmentLength = UINT32(std::min(piece, length - std::min(offset, length)));
    rx->FragmentTable[i].FragmentBuffer = lending->payload.data() + offset;
  }
  token->Status = EFI_SUCCESS;
  token->Packet.RxData = rx;
  Lending *key = lending.get();
  // The key is taken beforehand because the move empties the pointer. The entry is stored before
  // the signal, so the consumer finds the datagram complete and owned when it is notified.
  lent_[key] = std::move(lending);
  firmware_.Events().Signal(token->Event);
}

bool ScriptedUdp4::DeliverIcmpError(uint16_t port) {
  for (auto &entry : states_) {
    ChildState &state = entry.second;
    // An ICMP error is not kept for later: without a posted receive it is lost and the result is
    // false.
    if (!state.configured || state.port != port || state.receives.empty()) continue;
    EFI_UDP4_COMPLETION_TOKEN *token = state.receives.front();
    state.receives.pop_front();
    token->Status = EFI_ICMP_ERROR;
    token->Packet.RxData = nullptr;
    firmware_.Events().Signal(token->Event);
    return true;
  }
  return false;
}

EFI_STATUS EFIAPI ScriptedUdp4::GetModeData(EFI_UDP4_PROTOCOL *This, EFI_UDP4_CONFIG_DATA *Udp4ConfigData,
                                            EFI_IP4_MODE_DATA *Ip4ModeData,
                                            EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData,
                                            EFI_SIMPLE_NETWORK_MODE *SnpModeData) {
  Child *child = nullptr;
  auto *self = Owner<ScriptedUdp4>(This, &child, "GetModeData");
  if (self == nullptr) return EFI_INVALID_PARAMETER;
  ChildState *state = self->StateOf(This);
  if (Udp4ConfigData != nullptr) {
    *Udp4ConfigData = state->config;
    // Reports the port in use, which differs from the configured one when that was 0.
    Udp4ConfigData->StationPort = state->port;
  }
  if (Ip4ModeData != nullptr) {
    *Ip4ModeData = {};
    Ip4ModeData->IsStarted = state->configured;
    Ip4ModeData->MaxPacketSize = self->options.maxPacketSize;
    Ip4ModeData->IsConfigured = state->configured;
  }
  // The outputs are filled in even for a child that is not configured.
  return state->configured ? EFI_SUCCESS : EFI_NOT_STARTED;
}

EFI_STATUS EFIAPI ScriptedUdp4::Configure(EFI_UDP4_PROTOCOL *This, EFI_UDP4_CONFIG_DATA *UdpConfigData) {
  Child *child = nullptr;
  auto *self = Owner<ScriptedUdp4>(This, &child, "Configure");
  if (self == nullptr) return EFI_INVALID_PARAMETER;
  ChildState *state = self->StateOf(This);
  self->Purge();
  // A null configuration resets the child: posted receives end with EFI_ABORTED and waiting
  // datagrams are thrown away.
  if (UdpConfigData == nullptr) {
    Cancel(This, nullptr);
    state->queue.clear();
    state->configured = false;
    return EFI_SUCCESS;
  }
  // A configured child must be reset before it takes new settings.
  if (state->configured) return EFI_ALREADY_STARTED;
  self->calls.configs.push_back(*UdpConfigData);
  state->config = *UdpConfigData;
  // Station port 0 asks for a free choice, counted up from 49152. The copy in calls.configs keeps
  // the 0.
  state->port = UdpConfigData->StationPort != 0 ? UdpConfigData->StationPort : self->nextPort_++;
  state->configured = true;
  self->lastPort_ = state->port;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ScriptedUdp4::Groups(EFI_UDP4_PROTOCOL *This, BOOLEAN JoinFlag, EFI_IPv4_ADDRESS *MulticastAddress) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI ScriptedUdp4::Routes(EFI_UDP4_PROTOCOL *This, BOOLEAN DeleteRoute, EFI_IPv4_ADDRESS *SubnetAddress,
                                       EFI_IPv4_ADDRESS *SubnetMask, EFI_IPv4_ADDRESS *GatewayAddress) {
  Child *child = nullptr;
  auto *self = Owner<ScriptedUdp4>(This, &child, "Routes");
  if (self == nullptr || GatewayAddress == nullptr) return EFI_INVALID_PARAMETER;
  if (!self->StateOf(This)->configured) return EFI_NOT_STARTED;
  // Routes are only noted for the test; Transmit does not consult them, and a deletion succeeds
  // without any effect.
  if (!DeleteRoute) self->calls.routes.push_back(FromEfi(*GatewayAddress));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ScriptedUdp4::Transmit(EFI_UDP4_PROTOCOL *This, EFI_UDP4_COMPLETION_TOKEN *Token) {
  Child *child = nullptr;
  auto *self = Owner<ScriptedUdp4>(This, &child, "Transmit");
  if (self == nullptr || Token == nullptr || Token->Event == nullptr || Token->Packet.TxData == nullptr)
    return EFI_INVALID_PARAMETER;
  ChildState *state = self->StateOf(This);
  if (!state->configured) return EFI_NOT_STARTED;
  const EFI_UDP4_TRANSMIT_DATA *tx = Token->Packet.TxData;
  UdpDatagram datagram;
  datagram.source = state->config.UseDefaultAddress ? self->options.station : FromEfi(state->config.StationAddress);
  datagram.sourcePort = state->port;
  // Session data in the token overrides the destination set at Configure; its source address is
  // not used.
  if (tx->UdpSessionData != nullptr) {
    datagram.destination = FromEfi(tx->UdpSessionData->DestinationAddress);
    datagram.destinationPort = tx->UdpSessionData->DestinationPort;
  } else {
    datagram.destination = FromEfi(state->config.RemoteAddress);
    datagram.destinationPort = state->config.RemotePort;
  }
  for (UINT32 i = 0; i < tx->FragmentCount; ++i) {
    const auto *bytes = static_cast<const uint8_t *>(tx->FragmentTable[i].FragmentBuffer);
    datagram.payload.insert(datagram.payload.end(), bytes, bytes + tx->FragmentTable[i].FragmentLength);
  }
  // A total that disagrees with the fragments fails the call before anything is counted, signalled
  // or sent.
  if (datagram.payload.size() != tx->DataLength) return EFI_INVALID_PARAMETER;
  self->calls.transmits++;
  Token->Status = EFI_SUCCESS;
  // Signalled ahead of onSend, so a reply delivered from inside the handler follows the transmit's
  // completion. The datagram is a copy by now, so the consumer may reuse its buffers.
  self->firmware_.Events().Signal(Token->Event);
  if (self->onSend) self->onSend(datagram);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ScriptedUdp4::Receive(EFI_UDP4_PROTOCOL *This, EFI_UDP4_COMPLETION_TOKEN *Token) {
  Child *child = nullptr;
  auto *self = Owner<ScriptedUdp4>(This, &child, "Receive");
  if (self == nullptr || Token == nullptr || Token->Event == nullptr) return EFI_INVALID_PARAMETER;
  ChildState *state = self->StateOf(This);
  if (!state->configured) return EFI_NOT_STARTED;
  if (std::find(state->receives.begin(), state->receives.end(), Token) != state->receives.end())
    return EFI_ACCESS_DENIED;
  // Waiting datagrams go first, in order of arrival. Tokens are posted only when the queue is
  // empty and datagrams queued only when no token is posted, so the two are never both filled.
  if (!state->queue.empty()) {
    UdpDatagram datagram = std::move(state->queue.front());
    state->queue.pop_front();
    self->Complete(*state, Token, datagram);
    return EFI_SUCCESS;
  }
  state->receives.push_back(Token);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ScriptedUdp4::Cancel(EFI_UDP4_PROTOCOL *This, EFI_UDP4_COMPLETION_TOKEN *Token) {
  Child *child = nullptr;
  auto *self = Owner<ScriptedUdp4>(This, &child, "Cancel");
  if (self == nullptr) return EFI_INVALID_PARAMETER;
  ChildState *state = self->StateOf(This);
  std::deque<EFI_UDP4_COMPLETION_TOKEN *> aborted;
  if (Token == nullptr) {
    // Moved to a local list before signalling, so a notification that posts a new receive neither
    // disturbs the loop below nor gets its token aborted.
    aborted.swap(state->receives);
  } else {
    auto it = std::find(state->receives.begin(), state->receives.end(), Token);
    // Only receives can be found here, since a transmit completes within its own call.
    if (it == state->receives.end()) return EFI_NOT_FOUND;
    aborted.push_back(*it);
    state->receives.erase(it);
  }
  for (EFI_UDP4_COMPLETION_TOKEN *token : aborted) {
    token->Status = EFI_ABORTED;
    token->Packet.RxData = nullptr;
    self->firmware_.Events().Signal(token->Event);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ScriptedUdp4::Poll(EFI_UDP4_PROTOCOL *This) {
  Child *child = nullptr;
  auto *self = Owner<ScriptedUdp4>(This, &child, "Poll");
  if (self == nullptr) return EFI_INVALID_PARAMETER;
  // Brings in no datagrams, as these arrive through Deliver; it counts the call and frees what was
  // recycled.
  self->calls.polls++;
  self->Purge();
  return EFI_SUCCESS;
}

}  // namespace host
