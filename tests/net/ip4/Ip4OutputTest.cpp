// What the service sends, read back by the test's own decoder: every header field and the
// checksum, the next hop's MAC for each kind of destination, fragments with their offsets,
// flags and options, and the failures that leave nothing queued.
#include <algorithm>

#include "net/ip4/Ip4Driver.h"
#include "net/ip4/Ip4Instance.h"
#include "net/ip4/Ip4Link.h"
#include "net/ip4/Ip4Output.h"
#include "tests/net/ip4/Ip4DriverFixture.h"

namespace ip4test {
namespace {

class Ip4OutputTest : public nettest::OverNetFirmware<Ip4DriverTest> {
 protected:
  void SetUp() override {
    Ip4DriverTest::SetUp();
    ASSERT_EQ(Connect(), EFI_SUCCESS);
    SetAddress();
  }
};

TEST_P(Ip4OutputTest, HeaderFieldsOfAServicePacket) {
  const Bytes payload = Pattern(100);
  ASSERT_EQ(SendFromService(kPeer, 17, payload), EFI_SUCCESS);
  EXPECT_EQ(sendStatus, EFI_SUCCESS);
  const std::vector<Seen> sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  const Seen &s = sent[0];
  EXPECT_EQ(s.dst, nettest::kPeerMac) << "resolved through ARP";
  EXPECT_EQ(s.src, nettest::kNicMac);
  EXPECT_EQ(s.version, 4);
  EXPECT_EQ(s.ihl, 5);
  EXPECT_EQ(s.tos, 0);
  EXPECT_EQ(s.totalLength, 120);
  EXPECT_FALSE(s.df);
  EXPECT_FALSE(s.mf);
  EXPECT_EQ(s.offset, 0);
  EXPECT_EQ(s.ttl, 64);
  EXPECT_EQ(s.protocol, 17);
  EXPECT_TRUE(s.checksumOk);
  EXPECT_EQ(s.srcIp, kStation) << "a zero source becomes the interface's address";
  EXPECT_EQ(s.dstIp, kPeer);
  EXPECT_TRUE(s.options.empty());
  EXPECT_EQ(s.payload, payload);

  // The next datagram takes the next identification.
  ASSERT_EQ(SendFromService(kPeer, 17, payload), EFI_SUCCESS);
  const std::vector<Seen> next = Sent();
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].id, UINT16(s.id + 1));
}

TEST_P(Ip4OutputTest, NextHopForEachKindOfDestination) {
  const host::MacAddress broadcast = host::kBroadcastMac;
  const struct {
    const char *why;
    uint32_t dst;
    host::MacAddress mac;
  } cases[] = {
      {"limited broadcast", IP4_LIMITED_BROADCAST, broadcast},
      {"subnet broadcast", Ip(192, 0, 2, 255), broadcast},
      {"multicast group", Ip(224, 0, 0, 5), {0x01, 0x00, 0x5e, 0x00, 0x00, 0x05}},
      {"neighbour", kPeer, nettest::kPeerMac},
      {"behind the default route", kRemote, nettest::kPeerMac},
  };
  for (const auto &c : cases) {
    ASSERT_EQ(SendFromService(c.dst, 17, Pattern(20)), EFI_SUCCESS) << c.why;
    const std::vector<Seen> sent = Sent();
    ASSERT_EQ(sent.size(), 1u) << c.why;
    EXPECT_EQ(sent[0].dst, c.mac) << c.why;
    EXPECT_EQ(sent[0].dstIp, c.dst) << c.why;
  }
}

TEST_P(Ip4OutputTest, AnExplicitGatewayIsTheNextHop) {
  ASSERT_EQ(SendFromService(Ip(203, 0, 113, 5), 17, Pattern(8), {}, 0, kPeer), EFI_SUCCESS);
  const std::vector<Seen> sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].dst, nettest::kPeerMac);
}

// 3000 bytes over a 1500-byte MTU: step 1480, the last fragment first.
TEST_P(Ip4OutputTest, FragmentsFromTheEndBackward) {
  const Bytes payload = Pattern(3000);
  ASSERT_EQ(SendFromService(kPeer, 17, payload), EFI_SUCCESS);
  EXPECT_EQ(sendsDone, 1) << "one completion for the datagram";
  EXPECT_EQ(sendStatus, EFI_SUCCESS);
  const std::vector<Seen> sent = Sent();
  ASSERT_EQ(sent.size(), 3u);
  const struct {
    uint16_t offset, payloadLength;
    bool mf;
  } expected[] = {{2960, 40, false}, {1480, 1480, true}, {0, 1480, true}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sent[i].offset, expected[i].offset) << "frame " << i;
    EXPECT_EQ(sent[i].payload.size(), expected[i].payloadLength) << "frame " << i;
    EXPECT_EQ(sent[i].mf, expected[i].mf) << "frame " << i;
    EXPECT_FALSE(sent[i].df) << "frame " << i;
    EXPECT_EQ(sent[i].id, sent[0].id) << "frame " << i;
    EXPECT_EQ(sent[i].totalLength, 20 + expected[i].payloadLength) << "frame " << i;
    EXPECT_TRUE(sent[i].checksumOk) << "frame " << i;
    EXPECT_EQ(sent[i].srcIp, kStation) << "frame " << i;
  }
  EXPECT_EQ(Reassemble(sent), payload);
}

// Record route (copy flag clear) travels in the first fragment only, loose source route
// (copy flag set) in all; each fragment's options padded to a word.
TEST_P(Ip4OutputTest, OptionsPerFragment) {
  const Bytes recordRoute = {7, 7, 4, 0, 0, 0, 0};
  const Bytes looseRoute = {0x83, 7, 4, 198, 51, 100, 7};
  Bytes options = recordRoute;
  options.insert(options.end(), looseRoute.begin(), looseRoute.end());
  const Bytes payload = Pattern(3000);
  ASSERT_EQ(SendFromService(kPeer, 17, payload, options), EFI_SUCCESS);
  const std::vector<Seen> sent = Sent();
  ASSERT_EQ(sent.size(), 3u);
  Bytes first = options;
  first.resize(16, 0);
  Bytes later = looseRoute;
  later.resize(8, 0);
  for (const Seen &s : sent) {
    EXPECT_TRUE(s.checksumOk);
    if (s.offset == 0) {
      EXPECT_EQ(s.options, first);
      EXPECT_EQ(s.ihl, 9);
    } else {
      EXPECT_EQ(s.options, later) << "offset " << s.offset;
      EXPECT_EQ(s.ihl, 7) << "offset " << s.offset;
    }
    // Every fragment fits the MTU; the payload steps were sized for the full options.
    EXPECT_LE(s.totalLength, 1500);
    EXPECT_EQ(s.offset % 8, 0);
  }
  EXPECT_EQ(Reassemble(sent), payload);
}

TEST_P(Ip4OutputTest, FailuresLeaveNothingQueued) {
  // No route: a second service-less destination outside every route once the default goes.
  IP4_SERVICE_DATA *service = Service();
  {
    TplScope level(TPL_CALLBACK);
    ASSERT_EQ(Ip4RouteRemove(service->PrimaryRoutes, 0, 0, kPeer), EFI_SUCCESS);
  }
  EXPECT_EQ(SendFromService(kRemote, 17, Pattern(8)), EFI_NOT_FOUND);
  EXPECT_TRUE(Sent().empty());

  // Every allocation of a fragmented send to a resolved neighbour fails once in turn. The
  // first fragment goes last, so a send that fails never lets a whole datagram out.
  ASSERT_EQ(SendFromService(kPeer, 17, Pattern(8)), EFI_SUCCESS);
  ASSERT_EQ(Sent().size(), 1u);
  for (int nth = 1; nth < 40; ++nth) {
    fw.Allocations().FailNth(nth);
    const EFI_STATUS status = SendFromService(kPeer, 17, Pattern(4000));
    fw.Allocations().ClearFailures();
    // A completion whose deferred call could not be queued is finished by the next tick.
    Run(11000000);
    IP4_LINK_IF *link = service->PrimaryInterface;
    EXPECT_TRUE(IsListEmpty(&link->SentFrames)) << "failure " << nth;
    EXPECT_TRUE(IsListEmpty(&link->ArpQues)) << "failure " << nth;
    const std::vector<Seen> sent = Sent();
    if (EFI_ERROR(status)) {
      EXPECT_TRUE(sent.size() < 3 || Reassemble(sent) != Pattern(4000)) << "failure " << nth;
    } else {
      EXPECT_EQ(Reassemble(sent), Pattern(4000)) << "failure " << nth;
    }
  }
}

TEST_P(Ip4OutputTest, AnInterfaceWithoutAddressSendsBroadcastsButNoUnicast) {
  IP4_SERVICE_DATA *service = Service();
  {
    TplScope level(TPL_CALLBACK);
    ASSERT_EQ(Ip4LinkSetAddress(service->PrimaryInterface, 0, 0), EFI_SUCCESS);
  }
  EXPECT_EQ(service->PrimaryInterface->ArpChild, nullptr);
  ASSERT_EQ(SendFromService(IP4_LIMITED_BROADCAST, 17, Pattern(8)), EFI_SUCCESS);
  ASSERT_EQ(SendFromService(Ip(224, 0, 0, 1), 17, Pattern(8)), EFI_SUCCESS);
  const std::vector<Seen> sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].srcIp, 0u);
  EXPECT_EQ(SendFromService(kPeer, 17, Pattern(8), {}, 0, kPeer), EFI_NO_MAPPING);
}

TEST_P(Ip4OutputTest, NoConfiguredInterfaceIsNoMapping) {
  // The ARP child going leaves a fresh primary interface without an address.
  IP4_SERVICE_DATA *service = Service();
  ASSERT_EQ(gIp4DriverBinding.Stop(&gIp4DriverBinding, service->PrimaryInterface->ArpChild, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(SendFromService(IP4_LIMITED_BROADCAST, 17, Pattern(8)), EFI_NO_MAPPING);
}

TEST_P(Ip4OutputTest, FramesToOneUnresolvedNeighbourWaitTogether) {
  const uint32_t silent = Ip(192, 0, 2, 77);  // nobody answers for it
  ASSERT_EQ(SendFromService(silent, 17, Pattern(10)), EFI_SUCCESS);
  const int first = sendsDone;
  ASSERT_EQ(SendFromService(silent, 17, Pattern(20)), EFI_SUCCESS);
  IP4_LINK_IF *link = Service()->PrimaryInterface;
  ASSERT_FALSE(IsListEmpty(&link->ArpQues));
  EXPECT_EQ(link->ArpQues.ForwardLink->ForwardLink, &link->ArpQues) << "one wait";
  EXPECT_EQ(sendsDone, first) << "both wait";
  // ARP gives up after its retries: both complete without a mapping.
  Run(10 * 10000000ull);
  EXPECT_EQ(sendsDone, first + 2);
  EXPECT_EQ(sendStatus, EFI_NO_MAPPING);
  EXPECT_TRUE(IsListEmpty(&link->ArpQues));
  EXPECT_TRUE(Sent().empty());
}

TEST_P(Ip4OutputTest, ARawDatagramOverTheMtuIsRefused) {
  IP4_INSTANCE_DATA *instance = BoundChild(ConfigFor(17));
  ASSERT_NE(instance, nullptr);
  instance->ConfigData.RawData = TRUE;
  NET_BUFFER *packet = PktBufCreate(IP4_MAX_HEADROOM + 1481);
  PktBufReserveHead(packet, IP4_MAX_HEADROOM);
  PktBufGrow(packet, 1481, NET_BUF_TAIL);
  IP4_HEADER head = {};
  head.DestinationAddress = kPeer;
  head.SourceAddress = kStation;
  {
    TplScope level(TPL_CALLBACK);
    EXPECT_EQ(Ip4SendDatagram(Service(), instance, packet, &head, nullptr, 0, 0, Ip4LinkDropSentPacket, nullptr),
              EFI_BAD_BUFFER_SIZE);
  }
  PktBufRelease(packet);
  instance->ConfigData.RawData = FALSE;
}

INSTANTIATE_TEST_SUITE_P(, Ip4OutputTest, NET_FIRMWARES, nettest::NetFirmwareName);

}  // namespace
}  // namespace ip4test
