// Hostile frames: whatever a peer puts on the segment, MNP and ARP read nothing past the
// frame, answer only well-formed requests, and leak nothing.
#include <cstring>
#include <random>

#include "lib/base/Globals.h"
#include "net/lib/NetDpc.h"
#include "platform/drivers/arp/ArpImpl.h"
#include "tests/platform/drivers/NetDriverFixture.h"

namespace nettest {
namespace {

constexpr uint16_t kArp = 0x0806;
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
    bool consistent = rx->HeaderLength == 14 && rx->PacketLength >= 14 && rx->PacketLength <= 1514 &&
                      rx->DataLength == rx->PacketLength - 14 &&
                      static_cast<const UINT8 *>(rx->PacketData) == static_cast<const UINT8 *>(rx->MediaHeader) + 14;
    if (!consistent) ++sink->bad;
    gBS->SignalEvent(rx->RecycleEvent);
    sink->Post();
  }
  EFI_MANAGED_NETWORK_PROTOCOL *mnp_;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN token_{};
};

class NetBadInputTest : public NetDriverTest {
 protected:
  void SetUp() override {
    NetDriverTest::SetUp();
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

std::vector<uint8_t> RequestForUs() { return ArpPacket(1, kPeerMac, kPeerIp, kZeroMac, kStationIp); }

TEST_F(NetBadInputTest, MalformedArpPacketsAreDroppedOnlyCompleteOnesAnswered) {
  struct Case {
    const char *name;
    std::vector<uint8_t> packet;
    bool answered;
  };
  std::vector<Case> cases;
  std::vector<uint8_t> good = RequestForUs();
  for (size_t n = 0; n < good.size(); ++n) cases.push_back({"truncated", {good.begin(), good.begin() + n}, false});
  cases.push_back({"complete", good, true});
  std::vector<uint8_t> padded = good;
  padded.resize(46);  // the shortest Ethernet payload
  cases.push_back({"padded", padded, true});
  auto edit = [&](const char *name, size_t at, uint8_t value) {
    std::vector<uint8_t> p = good;
    p[at] = value;
    cases.push_back({name, p, false});
  };
  edit("hardware type 6", 1, 6);
  edit("protocol type IPv6", 2, 0x86);
  edit("hardware length 32", 4, 32);
  edit("protocol length 255", 5, 255);
  edit("protocol length 0", 5, 0);
  edit("operation 0", 7, 0);
  edit("operation 3", 7, 3);
  edit("group sender", 8, 0x01);
  // Lengths that claim more than is there: 32-byte hardware addresses in a 28-byte packet.
  std::vector<uint8_t> longClaim = good;
  longClaim[4] = 32;
  longClaim.resize(60);
  cases.push_back({"claims long addresses", longClaim, false});

  for (const Case &c : cases) {
    peer->Inject(host::BuildFrame(kNicMac, kPeerMac, kArp, c.packet));
    Run(200000);
    EXPECT_EQ(PeerFrames(kArp).size(), c.answered ? 1u : 0u) << c.name << " " << c.packet.size();
  }
}

TEST_F(NetBadInputTest, TheArpParserReadsNothingPastAPacketOfAnyLength) {
  ARP_SERVICE_DATA *service = ArpService();
  std::vector<uint8_t> good = RequestForUs();
  std::mt19937 random(20240101);
  EFI_TPL old = gBS->RaiseTPL(TPL_CALLBACK);
  for (int round = 0; round < 400; ++round) {
    size_t length = round < 64 ? size_t(round) : random() % 80;
    // Each packet in a heap block of exactly its size: a read past it is an ASan report.
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = i < good.size() && round % 3 != 0 ? good[i] : uint8_t(random());
    if (round % 5 == 0 && length > 5) bytes[4] = uint8_t(random());  // any hardware length
    std::unique_ptr<uint8_t[]> exact(new uint8_t[length == 0 ? 1 : length]);
    if (length != 0) std::memcpy(exact.get(), bytes.data(), length);
    ArpProcessPacket(service, length == 0 ? nullptr : exact.get(), UINT32(length));
  }
  gBS->RestoreTPL(old);
  PeerFrames(kArp);
}

TEST_F(NetBadInputTest, RandomFramesOfAnyLengthAndContentLeaveBothDriversSound) {
  EFI_MANAGED_NETWORK_PROTOCOL *mnp = MnpChild();
  ASSERT_NE(mnp, nullptr);
  EFI_MANAGED_NETWORK_CONFIG_DATA config = MnpConfig(0);
  config.EnablePromiscuousReceive = TRUE;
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
      if (frame.size() >= 14 && i % 2 == 0) {
        const host::MacAddress &dst = targets[random() % 4];
        std::memcpy(frame.data(), dst.data(), 6);
        frame[12] = 0x08;
        frame[13] = 0x06;
        // Often a plausible ARP header with random damage after it.
        if (i % 4 == 0)
          for (size_t k = 0; k < good.size() && 14 + k < frame.size(); ++k)
            if (random() % 8 != 0) frame[14 + k] = good[k];
      }
      peer->Inject(std::move(frame));
      if (i % 16 == 0) Run(100000);
    }
    Run(1000000);
    delivered = sink.frames;
    EXPECT_EQ(sink.bad, 0u);
  }
  EXPECT_GT(delivered, 500u);  // most frames of 14..1514 bytes reached the promiscuous child
  // The ARP child still works after all that.
  UINT8 target[4];
  std::memcpy(target, kPeerIp, 4);
  UINT8 mac[32] = {};
  PeerFrames(kArp);
  EFI_STATUS status = arp->Request(arp, target, nullptr, mac);
  EXPECT_TRUE(status == EFI_NOT_READY || status == EFI_SUCCESS);
  ASSERT_EQ(mnp->Configure(mnp, nullptr), EFI_SUCCESS);
}

}  // namespace
}  // namespace nettest
