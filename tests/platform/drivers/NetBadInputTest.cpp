// Hostile frames: whatever a peer puts on the segment, MNP and ARP read nothing past the
// frame, answer only well-formed requests, and leak nothing.
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "lib/base/Globals.h"
#include "net/lib/NetDpc.h"
#include "net/wire/ArpWire.h"
#include "platform/drivers/arp/ArpDriver.h"
#include "platform/drivers/arp/ArpImpl.h"
#include "platform/drivers/mnp/MnpDriver.h"
#include "platform/drivers/mnp/MnpImpl.h"
#include "tests/platform/drivers/NetDriverFixture.h"

namespace nettest {
namespace {

constexpr uint16_t kArp = ETHER_TYPE_ARP;
const host::MacAddress kZeroMac = {};

// A managed-network consumer that takes every frame, checks what it is told about it and
// gives it back at once, keeping one receive posted (as the IPv4 link does).
class Sink {
 public:
  explicit Sink(EFI_MANAGED_NETWORK_PROTOCOL *mnp) : mnp_(mnp) {
    EXPECT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Notify, this, &token_.Event), EFI_SUCCESS);
    Post();
  }
  ~Sink() {
    mnp_->Cancel(mnp_, &token_);
    gBS->CloseEvent(token_.Event);
  }
  size_t frames = 0;
  size_t bad = 0;

 private:
  void Post() { EXPECT_EQ(mnp_->Receive(mnp_, &token_), EFI_SUCCESS); }
  static VOID EFIAPI Notify(EFI_EVENT, VOID *Context) { DpcQueue(TPL_CALLBACK, Deferred, Context); }
  static VOID EFIAPI Deferred(VOID *Context) {
    auto *sink = static_cast<Sink *>(Context);
    if (sink->token_.Status != EFI_SUCCESS) return;  // cancelled
    const EFI_MANAGED_NETWORK_RECEIVE_DATA *rx = sink->token_.Packet.RxData;
    ++sink->frames;
    bool consistent = rx->HeaderLength == ETHER_HEADER_SIZE && rx->PacketLength >= ETHER_HEADER_SIZE &&
                      rx->PacketLength <= ETHER_MAX_FRAME && rx->DataLength == rx->PacketLength - ETHER_HEADER_SIZE &&
                      static_cast<const UINT8 *>(rx->PacketData) ==
                          static_cast<const UINT8 *>(rx->MediaHeader) + ETHER_HEADER_SIZE;
    if (!consistent) ++sink->bad;
    gBS->SignalEvent(rx->RecycleEvent);
    sink->Post();
  }
  EFI_MANAGED_NETWORK_PROTOCOL *mnp_;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN token_{};
};

class NetBadInputTest : public NetDriverOverFirmwareTest {
 protected:
  void SetUp() override {
    NetDriverOverFirmwareTest::SetUp();
    ASSERT_EQ(Connect(), EFI_SUCCESS);
    arp = ArpChild();
    ASSERT_NE(arp, nullptr);
  }
  ARP_SERVICE_DATA *ArpService() {
    EFI_SERVICE_BINDING_PROTOCOL *sb = nullptr;
    EXPECT_EQ(gBS->HandleProtocol(Nic(), &gEfiArpServiceBindingProtocolGuid, reinterpret_cast<VOID **>(&sb)),
              EFI_SUCCESS);
    return ArpServiceFromBinding(sb);
  }
  EFI_ARP_PROTOCOL *arp = nullptr;
};

std::vector<uint8_t> RequestForUs() {
  return ArpPacket(ARP_OPERATION_REQUEST, kPeerMac, kPeerIp, kZeroMac, kStationIp);
}

// The packet with one field of its fixed header changed.
std::vector<uint8_t> Edited(std::vector<uint8_t> packet, void (*edit)(ARP_HEADER &)) {
  edit(*WireHeaderAt<ARP_HEADER>(packet.data()));
  return packet;
}

// Each reason's count now, to see what one packet added.
std::vector<UINT32> Counts(const NET_DROP_COUNTERS *drops) {
  std::vector<UINT32> counts;
  for (UINTN i = 0; i < NET_DROP_REASON_COUNT; ++i) counts.push_back(NetDropCount(drops, NET_DROP_REASON(i)));
  return counts;
}

// The reasons counted between two snapshots, one entry per drop.
std::vector<NET_DROP_REASON> Added(const std::vector<UINT32> &before, const std::vector<UINT32> &after) {
  std::vector<NET_DROP_REASON> added;
  for (UINTN i = 0; i < NET_DROP_REASON_COUNT; ++i)
    for (UINT32 n = before[i]; n < after[i]; ++n) added.push_back(NET_DROP_REASON(i));
  return added;
}

TEST_P(NetBadInputTest, EachMalformedOrUselessArpPacketIsDroppedForItsReasonOnlyGoodRequestsAnswered) {
  const UINT8 asker[4] = {192, 0, 2, 50}, zero[4] = {};
  const host::MacAddress group = {0x01, 0x00, 0x5e, 0, 0, 1};
  struct Case {
    std::string name;
    std::vector<uint8_t> packet;
    bool answered;
    NET_DROP_REASON reason;  // None: nothing dropped
  };
  std::vector<Case> cases;
  std::vector<uint8_t> good = RequestForUs();
  for (size_t n = 0; n < good.size(); ++n)
    cases.push_back({"truncated to " + std::to_string(n), {good.begin(), good.begin() + n}, false,
                     NET_DROP_REASON::Truncated});
  cases.push_back({"complete", good, true, NET_DROP_REASON::None});
  std::vector<uint8_t> padded = good;
  padded.resize(ETHER_MIN_PAYLOAD);
  cases.push_back({"padded", padded, true, NET_DROP_REASON::None});
  cases.push_back({"hardware type 6", Edited(good, [](ARP_HEADER &h) { h.HardwareType.Set(6); }), false,
                   NET_DROP_REASON::BadHardwareType});
  cases.push_back({"protocol type IPv6", Edited(good, [](ARP_HEADER &h) { h.ProtocolType.Set(ETHER_TYPE_IPV6); }),
                   false, NET_DROP_REASON::BadProtocolType});
  cases.push_back({"hardware length 32", Edited(good, [](ARP_HEADER &h) { h.HardwareLength = 32; }), false,
                   NET_DROP_REASON::BadHardwareLength});
  cases.push_back({"protocol length 255", Edited(good, [](ARP_HEADER &h) { h.ProtocolLength = 255; }), false,
                   NET_DROP_REASON::BadProtocolLength});
  cases.push_back({"protocol length 0", Edited(good, [](ARP_HEADER &h) { h.ProtocolLength = 0; }), false,
                   NET_DROP_REASON::BadProtocolLength});
  cases.push_back({"operation 0", Edited(good, [](ARP_HEADER &h) { h.Operation.Set(0); }), false,
                   NET_DROP_REASON::BadOperation});
  cases.push_back({"operation 3", Edited(good, [](ARP_HEADER &h) { h.Operation.Set(3); }), false,
                   NET_DROP_REASON::BadOperation});
  // Lengths that claim more than is there: 32-byte hardware addresses in 60 bytes.
  std::vector<uint8_t> longClaim = Edited(good, [](ARP_HEADER &h) { h.HardwareLength = 32; });
  longClaim.resize(60);
  cases.push_back({"claims long addresses", longClaim, false, NET_DROP_REASON::BadHardwareLength});
  // Well formed, but nothing to learn or answer.
  cases.push_back({"group sender", ArpPacket(ARP_OPERATION_REQUEST, group, kPeerIp, kZeroMac, kStationIp), false,
                   NET_DROP_REASON::GroupSender});
  cases.push_back({"our own packet", ArpPacket(ARP_OPERATION_REQUEST, kNicMac, kPeerIp, kZeroMac, kStationIp), false,
                   NET_DROP_REASON::OwnSender});
  cases.push_back({"for someone else", ArpPacket(ARP_OPERATION_REQUEST, kOtherMac, asker, kZeroMac, kSilentIp), false,
                   NET_DROP_REASON::NotForUs});
  cases.push_back({"a reply claiming our address",
                   ArpPacket(ARP_OPERATION_REPLY, kOtherMac, kStationIp, kNicMac, kStationIp), false,
                   NET_DROP_REASON::AddressConflict});
  cases.push_back({"a reply from 0.0.0.0", ArpPacket(ARP_OPERATION_REPLY, kOtherMac, zero, kNicMac, kStationIp), false,
                   NET_DROP_REASON::ZeroSender});

  const NET_DROP_COUNTERS *drops = ArpServiceDrops(Nic());
  ASSERT_NE(drops, nullptr);
  for (const Case &c : cases) {
    std::vector<UINT32> before = Counts(drops);
    peer->Inject(host::BuildFrame(kNicMac, kPeerMac, kArp, c.packet));
    Run(200000);
    EXPECT_EQ(PeerFrames(kArp).size(), c.answered ? 1u : 0u) << c.name;
    std::vector<NET_DROP_REASON> expected;
    if (c.reason != NET_DROP_REASON::None) expected.push_back(c.reason);
    EXPECT_EQ(Added(before, Counts(drops)), expected) << c.name;
  }
}

TEST_P(NetBadInputTest, ADeniedSenderIsDroppedForThatReason) {
  UINT8 peerIp[4];
  std::memcpy(peerIp, kPeerIp, 4);
  ASSERT_EQ(arp->Add(arp, TRUE, peerIp, nullptr, 0, FALSE), EFI_SUCCESS);
  const NET_DROP_COUNTERS *drops = ArpServiceDrops(Nic());
  std::vector<UINT32> before = Counts(drops);
  peer->Inject(host::BuildFrame(kNicMac, kPeerMac, kArp, RequestForUs()));
  Run(200000);
  EXPECT_TRUE(PeerFrames(kArp).empty());
  EXPECT_EQ(Added(before, Counts(drops)), std::vector<NET_DROP_REASON>{NET_DROP_REASON::Denied});
}

TEST_P(NetBadInputTest, TheArpParserReadsNothingPastAPacketOfAnyLength) {
  ARP_SERVICE_DATA *service = ArpService();
  std::vector<uint8_t> good = RequestForUs();
  std::mt19937 random(20240101);
  EFI_TPL old = gBS->RaiseTPL(TPL_CALLBACK);
  for (int round = 0; round < 400; ++round) {
    size_t length = round < 64 ? size_t(round) : random() % 80;
    // Each packet in a heap block of exactly its size: a read past it is an ASan report.
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = i < good.size() && round % 3 != 0 ? good[i] : uint8_t(random());
    // Any hardware length.
    if (round % 5 == 0 && length > offsetof(ARP_HEADER, HardwareLength))
      bytes[offsetof(ARP_HEADER, HardwareLength)] = uint8_t(random());
    std::unique_ptr<uint8_t[]> exact(new uint8_t[length == 0 ? 1 : length]);
    if (length != 0) std::memcpy(exact.get(), bytes.data(), length);
    ArpProcessPacket(service, length == 0 ? nullptr : exact.get(), UINT32(length));
  }
  gBS->RestoreTPL(old);
  PeerFrames(kArp);
}

TEST_P(NetBadInputTest, RandomFramesOfAnyLengthAndContentLeaveBothDriversSound) {
  EFI_MANAGED_NETWORK_PROTOCOL *mnp = MnpChild();
  ASSERT_NE(mnp, nullptr);
  EFI_MANAGED_NETWORK_CONFIG_DATA config = MnpConfig(0);
  // A NIC without filters has no promiscuous child to give; the sink then takes what is
  // addressed to the station or broadcast, which MNP sorts out of every frame itself.
  config.EnablePromiscuousReceive = NicHasFilters();
  ASSERT_EQ(mnp->Configure(mnp, &config), EFI_SUCCESS);
  size_t delivered = 0;
  {
    Sink sink(mnp);
    std::mt19937 random(7);
    const host::MacAddress targets[] = {kNicMac, host::kBroadcastMac, {0x01, 0x00, 0x5e, 0, 0, 1}, kOtherMac};
    std::vector<uint8_t> good = RequestForUs();
    for (int i = 0; i < 3000; ++i) {
      host::Frame frame(random() % 1600);
      for (uint8_t &b : frame) b = uint8_t(random());
      if (frame.size() >= ETHER_HEADER_SIZE && i % 2 == 0) {
        const host::MacAddress &dst = targets[random() % 4];
        EtherWireEmit(frame.data(), ETHER_HEADER_SIZE, dst.data(), kPeerMac.data(), ETHER_ADDRESS_SIZE, kArp);
        // Often a plausible ARP header with random damage after it.
        UINT8 *payload = frame.data() + ETHER_HEADER_SIZE;
        const size_t room = frame.size() - ETHER_HEADER_SIZE;
        if (i % 4 == 0)
          for (size_t k = 0; k < good.size() && k < room; ++k)
            if (random() % 8 != 0) payload[k] = good[k];
      }
      peer->Inject(std::move(frame));
      if (i % 16 == 0) Run(100000);
    }
    Run(1000000);
    delivered = sink.frames;
    EXPECT_EQ(sink.bad, 0u);
  }
  // Most frames of 14..1514 bytes reached the promiscuous child; without one, the station's
  // and the broadcast ones (half of the frames with a chosen address) did.
  EXPECT_GT(delivered, NicHasFilters() ? 2000u : 500u);
  // The ARP child still works after all that.
  UINT8 target[4];
  std::memcpy(target, kPeerIp, 4);
  UINT8 mac[32] = {};
  PeerFrames(kArp);
  EFI_STATUS status = arp->Request(arp, target, nullptr, mac);
  EXPECT_TRUE(status == EFI_NOT_READY || status == EFI_SUCCESS);
  ASSERT_EQ(mnp->Configure(mnp, nullptr), EFI_SUCCESS);
}

// MNP's drops: what a controller hands over that is no frame, frames nobody takes, and frames
// no child or buffer can hold. MNP alone, so that every drop is its own.
class MnpDropTest : public NetDriverOverFirmwareTest {
 protected:
  MnpDropTest() { withArp = false; }
  void SetUp() override {
    NetDriverOverFirmwareTest::SetUp();
    ASSERT_EQ(Connect(), EFI_SUCCESS);
    drops = MnpServiceDrops(Nic());
    ASSERT_NE(drops, nullptr);
  }
  void TearDown() override {
    if (gShim != nullptr) nic->Snp()->Receive = gShim->original;
    gShim = nullptr;
    NetDriverOverFirmwareTest::TearDown();
  }
  EFI_MANAGED_NETWORK_PROTOCOL *Configured(UINT16 type) {
    EFI_MANAGED_NETWORK_PROTOCOL *mnp = MnpChild();
    EFI_MANAGED_NETWORK_CONFIG_DATA config = MnpConfig(type);
    EXPECT_EQ(mnp->Configure(mnp, &config), EFI_SUCCESS);
    return mnp;
  }
  void Inject(uint16_t type, size_t count) {
    for (size_t sent = 0; sent < count;) {
      // No more than one poll takes, so the NIC's own queue never overflows.
      for (size_t i = 0; i < MNP_POLL_BURST && sent < count; ++i, ++sent)
        peer->Inject(host::BuildFrame(kNicMac, kPeerMac, type, std::vector<uint8_t>{1, 2, 3, 4}));
      Run(100000);
    }
  }

  // A controller's Receive that answers from a script before it hands over real frames.
  struct Answer {
    EFI_STATUS status;
    UINTN size;  // reported; at most the caller's buffer is written
  };
  struct Shim {
    EFI_SIMPLE_NETWORK_RECEIVE original;
    std::vector<Answer> script;
  };
  static inline Shim *gShim = nullptr;
  static EFI_STATUS EFIAPI ShimReceive(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN *HeaderSize, UINTN *BufferSize,
                                       VOID *Buffer, EFI_MAC_ADDRESS *Src, EFI_MAC_ADDRESS *Dst, UINT16 *Protocol) {
    if (gShim->script.empty()) return gShim->original(This, HeaderSize, BufferSize, Buffer, Src, Dst, Protocol);
    Answer answer = gShim->script.front();
    gShim->script.erase(gShim->script.begin());
    if (answer.status == EFI_SUCCESS) std::memset(Buffer, 0x5A, answer.size < *BufferSize ? answer.size : *BufferSize);
    *BufferSize = answer.size;
    return answer.status;
  }

  const NET_DROP_COUNTERS *drops = nullptr;
};

TEST_P(MnpDropTest, WhatTheControllerHandsOverThatIsNoFrameIsDroppedForItsReason) {
  Configured(ETHER_TYPE_IPV4);  // something to poll for
  Shim shim{nic->Snp()->Receive, {}};
  gShim = &shim;
  nic->Snp()->Receive = ShimReceive;
  struct Case {
    const char *name;
    Answer answer;
    NET_DROP_REASON reason;
  } cases[] = {
      {"shorter than a header", {EFI_SUCCESS, 10}, NET_DROP_REASON::Truncated},
      {"refused as too long", {EFI_BUFFER_TOO_SMALL, 9000}, NET_DROP_REASON::TooLong},
      {"longer than the buffer", {EFI_SUCCESS, 9000}, NET_DROP_REASON::TooLong},
      {"a device error", {EFI_DEVICE_ERROR, 0}, NET_DROP_REASON::ReceiveError},
  };
  for (const Case &c : cases) {
    std::vector<UINT32> before = Counts(drops);
    shim.script = {c.answer};
    Run(100000);
    EXPECT_TRUE(shim.script.empty()) << c.name;
    EXPECT_EQ(Added(before, Counts(drops)), std::vector<NET_DROP_REASON>{c.reason}) << c.name;
  }
}

TEST_P(MnpDropTest, FramesNobodyTakesOrNobodyCanHoldAreCountedByReason) {
  EFI_MANAGED_NETWORK_PROTOCOL *mnp = Configured(ETHER_TYPE_IPV4);  // posts no receive: frames queue
  std::vector<UINT32> before = Counts(drops);
  Inject(0x88B5, 1);
  EXPECT_EQ(Added(before, Counts(drops)), std::vector<NET_DROP_REASON>{NET_DROP_REASON::NoReceiver});

  before = Counts(drops);
  peer->Inject(host::BuildFrame(kNicMac, kPeerMac, ETHER_TYPE_IPV4, std::vector<uint8_t>{1}));
  // The child's copy of the frame, before any frame went and left its wrap for reuse.
  fw.Allocations().FailNth(1);
  Run(100000);
  fw.Allocations().ClearFailures();
  EXPECT_EQ(Added(before, Counts(drops)), std::vector<NET_DROP_REASON>{NET_DROP_REASON::NoMemory});

  before = Counts(drops);
  Inject(ETHER_TYPE_IPV4, MNP_RX_QUEUE_LIMIT + 2);
  EXPECT_EQ(Added(before, Counts(drops)), std::vector<NET_DROP_REASON>(2, NET_DROP_REASON::QueueFull));
  ASSERT_EQ(mnp->Configure(mnp, nullptr), EFI_SUCCESS);
}

TEST_P(MnpDropTest, FramesPastTheLastFreeReceiveBufferAreDropped) {
  EFI_MANAGED_NETWORK_PROTOCOL *mnp = Configured(ETHER_TYPE_IPV4);
  // A consumer that keeps every frame it is given.
  std::vector<std::unique_ptr<MnpToken>> tokens;
  for (size_t i = 0; i < MNP_RX_BUFFER_LIMIT + 4; ++i) {
    tokens.push_back(std::make_unique<MnpToken>());
    ASSERT_EQ(mnp->Receive(mnp, &tokens.back()->token), EFI_SUCCESS);
  }
  std::vector<UINT32> before = Counts(drops);
  Inject(ETHER_TYPE_IPV4, MNP_RX_BUFFER_LIMIT + 4);
  EXPECT_EQ(Added(before, Counts(drops)), std::vector<NET_DROP_REASON>(4, NET_DROP_REASON::NoBuffer));
  size_t delivered = 0;
  for (auto &t : tokens) {
    if (t->done.notified == 0) continue;
    ++delivered;
    gBS->SignalEvent(t->token.Packet.RxData->RecycleEvent);
  }
  EXPECT_EQ(delivered, MNP_RX_BUFFER_LIMIT);
  ASSERT_EQ(mnp->Configure(mnp, nullptr), EFI_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(, NetBadInputTest, NET_FIRMWARES, NetFirmwareName);
INSTANTIATE_TEST_SUITE_P(, MnpDropTest, NET_FIRMWARES, NetFirmwareName);

}  // namespace
}  // namespace nettest
