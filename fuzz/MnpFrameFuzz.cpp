// Ethernet frames from the wire: the input's first byte chooses how the consumers behave
// (see kCopies and the flags below), the rest is one frame, put on the segment by the peer
// as it stands (the NIC itself drops frames outside 14..1514 bytes). Behind the NIC sit MNP
// with two children of ours, each with receive tokens outstanding, and ARP with its own
// MNP child and one configured child of its own:
//   - "ipv4": type 0x0800, unicast, broadcast and the joined group 01:00:5e:00:00:01;
//   - "promiscuous": every type, promiscuous, with a receive-queue time-out of 30 ms.
// Checked for every frame delivered: the receive data describes the frame as it was sent,
// byte for byte, with the right flags; each child receives exactly the frames its filters
// accept; and after each input every token, queued frame and lent buffer is back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/FuzzWorld.h"
#include "fuzz/NetWorld.h"
#include "lib/base/Base.h"
#include "net/lib/NetDpc.h"
#include "net/lib/NetTokenMap.h"
#include "net/wire/EthernetWire.h"

namespace {

// The control byte. Its low two bits choose how many times the frame goes on the wire: the
// last choice is more than a child's receive queue holds, so the oldest frames give way.
constexpr uint8_t kCopies = 0x03;
constexpr size_t kCopyCounts[] = {1, 2, 4, MNP_RX_QUEUE_LIMIT + 4};
enum : uint8_t {
  kHold = 0x04,             // consumers keep what they receive until the end of the input
  kNoPromiscuousToken = 0x08,  // the promiscuous child posts no token: its frames wait
  kAge = 0x10,              // time passes beyond the promiscuous child's queue time-out
  kPollMember = 0x20,       // frames are taken in by Poll instead of the poll timer
  kReconfigure = 0x40,      // the promiscuous child is reset and configured again meanwhile
  kLeaveGroup = 0x80,       // the ipv4 child leaves its group before the frame comes
};

constexpr uint32_t kQueueTimeoutUs = 30000;
constexpr size_t kTokens = 2;
constexpr host::MacAddress kGroupMac = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01};

void Require(bool condition) {
  if (!condition) std::abort();
}

struct Consumer;

struct Slot {
  Consumer *consumer;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN token;
};

struct Consumer {
  EFI_MANAGED_NETWORK_PROTOCOL *mnp;
  EFI_MANAGED_NETWORK_CONFIG_DATA config;
  bool promiscuous;
  Slot slots[kTokens];
  // Per input.
  bool hold;
  size_t delivered;
  std::vector<EFI_MANAGED_NETWORK_RECEIVE_DATA *> held;
};

// The frame of the current input, as the peer sent it.
const uint8_t *gFrame = nullptr;
size_t gFrameSize = 0;
bool gGroupJoined = true;

// The frame's media header, when it has one.
ETHER_FRAME_VIEW gMedia{};
bool gHasHeader = false;

bool FrameIsBroadcast() { return std::memcmp(gMedia.Destination, ETHER_BROADCAST, ETHER_ADDRESS_SIZE) == 0; }
bool FrameIsMulticast() { return !FrameIsBroadcast() && EtherIsGroupAddress(gMedia.Destination); }
bool FrameIsForNic() { return std::memcmp(gMedia.Destination, fuzz::kNicMac.data(), ETHER_ADDRESS_SIZE) == 0; }
uint16_t FrameType() { return gMedia.Type; }

bool Accepts(const Consumer &c) {
  if (!gHasHeader || gFrameSize > ETHER_MAX_FRAME) return false;
  if (c.promiscuous) return true;
  if (FrameType() != ETHER_TYPE_IPV4) return false;
  return FrameIsForNic() || FrameIsBroadcast() ||
         (gGroupJoined && std::memcmp(gFrame, kGroupMac.data(), 6) == 0);
}

void CheckReceived(const Consumer &c, const EFI_MANAGED_NETWORK_RECEIVE_DATA *rx) {
  Require(gFrame != nullptr && gHasHeader && rx->PacketLength == gFrameSize);
  Require(rx->HeaderLength == ETHER_HEADER_SIZE && rx->AddressLength == ETHER_ADDRESS_SIZE);
  Require(rx->DataLength == rx->PacketLength - rx->HeaderLength && rx->DataLength == gMedia.PayloadLength);
  Require(std::memcmp(rx->MediaHeader, gFrame, gFrameSize) == 0);
  Require(std::memcmp(rx->PacketData, gMedia.Payload, rx->DataLength) == 0);
  Require(std::memcmp(rx->DestinationAddress, gMedia.Destination, ETHER_ADDRESS_SIZE) == 0 &&
          std::memcmp(rx->SourceAddress, gMedia.Source, ETHER_ADDRESS_SIZE) == 0);
  Require(rx->ProtocolType == FrameType());
  Require((rx->BroadcastFlag != FALSE) == FrameIsBroadcast() && (rx->MulticastFlag != FALSE) == FrameIsMulticast());
  const bool filtered = FrameIsForNic() || FrameIsBroadcast();
  Require((rx->PromiscuousFlag != FALSE) == (c.promiscuous && !filtered));
  Require(rx->RecycleEvent != nullptr);
}

VOID EFIAPI Received(VOID *context) {
  auto *slot = static_cast<Slot *>(context);
  Consumer &c = *slot->consumer;
  if (slot->token.Status == EFI_ABORTED) return;
  Require(slot->token.Status == EFI_SUCCESS && slot->token.Packet.RxData != nullptr);
  EFI_MANAGED_NETWORK_RECEIVE_DATA *rx = slot->token.Packet.RxData;
  slot->token.Packet.RxData = nullptr;
  CheckReceived(c, rx);
  ++c.delivered;
  if (c.hold) {
    c.held.push_back(rx);
    return;
  }
  gBS->SignalEvent(rx->RecycleEvent);
  Require(c.mnp->Receive(c.mnp, &slot->token) == EFI_SUCCESS);
}

// Completions come at TPL_NOTIFY; the work, which posts tokens again, at TPL_CALLBACK.
VOID EFIAPI Notify(EFI_EVENT, VOID *context) { Require(DpcQueue(TPL_CALLBACK, Received, context) == EFI_SUCCESS); }

void Configure(Consumer &c) { Require(c.mnp->Configure(c.mnp, &c.config) == EFI_SUCCESS); }

void JoinGroup(Consumer &c) {
  EFI_MAC_ADDRESS group = host::ToEfiMac(kGroupMac);
  const EFI_STATUS status = c.mnp->Groups(c.mnp, TRUE, &group);
  Require(status == EFI_SUCCESS || status == EFI_ALREADY_STARTED);
}

Consumer *NewConsumer(bool promiscuous) {
  auto *c = new Consumer{};
  c->mnp = static_cast<EFI_MANAGED_NETWORK_PROTOCOL *>(
      fuzz::NetChild(gEfiManagedNetworkServiceBindingProtocolGuid, gEfiManagedNetworkProtocolGuid));
  c->promiscuous = promiscuous;
  c->config.ProtocolTypeFilter = promiscuous ? 0 : ETHER_TYPE_IPV4;
  c->config.EnableUnicastReceive = TRUE;
  c->config.EnableBroadcastReceive = TRUE;
  c->config.EnableMulticastReceive = promiscuous ? FALSE : TRUE;
  c->config.EnablePromiscuousReceive = promiscuous ? TRUE : FALSE;
  c->config.FlushQueuesOnReset = TRUE;
  c->config.ReceivedQueueTimeoutValue = promiscuous ? kQueueTimeoutUs : 0;
  for (Slot &s : c->slots) {
    s.consumer = c;
    Require(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Notify, &s, &s.token.Event) == EFI_SUCCESS);
  }
  Configure(*c);
  if (!promiscuous) JoinGroup(*c);
  return c;
}

struct World {
  Consumer *ipv4;
  Consumer *promiscuous;
  EFI_ARP_PROTOCOL *arp;
};

World &TheWorld() {
  static World *world = [] {
    fuzz::Net();
    auto *w = new World{};
    w->ipv4 = NewConsumer(false);
    w->promiscuous = NewConsumer(true);
    w->arp = fuzz::NetArpChild(fuzz::kStationIp);
    return w;
  }();
  return *world;
}

void Post(Consumer &c, size_t tokens, bool hold) {
  c.hold = hold;
  c.delivered = 0;
  c.held.clear();
  for (size_t i = 0; i < tokens; ++i) Require(c.mnp->Receive(c.mnp, &c.slots[i].token) == EFI_SUCCESS);
}

// What each consumer must have received: every copy it accepts while it has a token, and
// with kHold only as many as it posted tokens.
void CheckDeliveries(const Consumer &c, size_t copies, size_t tokens) {
  const size_t expected = !Accepts(c) ? 0 : c.hold ? (copies < tokens ? copies : tokens) : (tokens != 0 ? copies : 0);
  Require(c.delivered == expected);
}

// Gives back what the consumer holds, cancels its tokens and drops its queued frames.
void Finish(Consumer &c) {
  for (EFI_MANAGED_NETWORK_RECEIVE_DATA *rx : c.held) gBS->SignalEvent(rx->RecycleEvent);
  c.held.clear();
  c.mnp->Cancel(c.mnp, nullptr);
  Configure(c);
  const MNP_INSTANCE_DATA *instance = MnpInstanceFromProtocol(c.mnp);
  Require(instance->RxQueueCount == 0 && TokenMapIsEmpty(&instance->RxTokens));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  World &world = TheWorld();
  const uint8_t control = data[0];
  const size_t copies = kCopyCounts[control & kCopies];
  const host::Frame frame(data + 1, data + size);

  fuzz::InputScope scope(fuzz::NetCachedAllocations, fuzz::NetCachedEvents);
  gFrame = frame.data();
  gFrameSize = frame.size();
  gHasHeader = EtherWireParse(gFrame, UINT32(gFrameSize), ETHER_ADDRESS_SIZE, &gMedia).Passed();
  gGroupJoined = (control & kLeaveGroup) == 0;
  if (!gGroupJoined) Require(world.ipv4->mnp->Groups(world.ipv4->mnp, FALSE, nullptr) == EFI_SUCCESS);
  const bool hold = (control & kHold) != 0;
  const size_t promiscuousTokens = (control & kNoPromiscuousToken) ? 0 : 1;
  Post(*world.ipv4, kTokens, hold);
  Post(*world.promiscuous, promiscuousTokens, hold);

  // In bursts that one poll takes in whole, so the NIC's own queue never overflows.
  for (size_t sent = 0; sent < copies;) {
    for (size_t i = 0; i < MNP_POLL_BURST && sent < copies; ++i, ++sent) fuzz::Net().peer->Inject(frame);
    if (control & kPollMember) {
      const EFI_STATUS status = world.ipv4->mnp->Poll(world.ipv4->mnp);
      Require(status == EFI_SUCCESS || status == EFI_NOT_READY);
    } else {
      fuzz::NetRun(MNP_POLL_PERIOD);
    }
  }
  if ((control & kPollMember) == 0) fuzz::NetRun(MNP_POLL_PERIOD);
  CheckDeliveries(*world.ipv4, copies, kTokens);
  CheckDeliveries(*world.promiscuous, copies, promiscuousTokens);

  if (control & kAge) fuzz::NetRun(kQueueTimeoutUs * 10 + 2 * MNP_POLL_PERIOD);
  if (control & kReconfigure) {
    Require(world.promiscuous->mnp->Configure(world.promiscuous->mnp, nullptr) == EFI_SUCCESS);
    Configure(*world.promiscuous);
  }

  Finish(*world.ipv4);
  Finish(*world.promiscuous);
  if (!gGroupJoined) JoinGroup(*world.ipv4);
  // ARP may have learnt the sender or answered it.
  world.arp->Delete(world.arp, TRUE, nullptr);
  fuzz::Net().peer->TakeAll();
  gFrame = nullptr;
  fuzz::NetCheckBaseline();
  return 0;
}
