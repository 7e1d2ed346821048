// Two Tessaline services on one virtual segment, each on a NIC of its own, with children on
// static addresses (A 192.0.2.1, B 192.0.2.2) and the scripted peer (192.0.2.9) on the side:
// datagrams of every size from 1 byte to the largest there is, fragmented, with options; a
// group between joined children; a ping answered by the other service; a redirect sent by
// one and applied to the other's cached route; cancel, the transmit time-out while ARP gets
// no answer, and Configure(NULL) in the middle of traffic, every token signalled once.
//
// Each test runs twice: on the host firmware and NICs, and with every switch of U-Boot's
// boot services and simple network protocol on.
#include "net/ip4/Ip4Route.h"
#include "net/ip4/Ip4Service.h"
#include "tests/net/ip4/Ip4ChildFixture.h"

namespace ip4test {
namespace {

constexpr uint32_t kA = Ip(192, 0, 2, 1);
constexpr uint32_t kB = Ip(192, 0, 2, 2);
constexpr uint32_t kSilent = Ip(192, 0, 2, 77);
constexpr uint64_t kTick = 10000000;
const Bytes kRouterAlert = {0x94, 0x04, 0x00, 0x00};

host::FirmwareConfig ConfigOf(bool uboot) {
  host::FirmwareConfig config;
  if (uboot) config.quirks = host::FirmwareQuirks::Uboot();
  return config;
}

class Ip4SegmentTest : public Ip4ChildTest, public ::testing::WithParamInterface<bool> {
 protected:
  Ip4SegmentTest() : Ip4ChildTest(ConfigOf(GetParam())) {
    if (GetParam()) nicOptions.quirks = host::SnpQuirks::Uboot();
  }
  void SetUp() override {
    Ip4ChildTest::SetUp();
    second = &segment->AddNic(nettest::kOtherMac, nicOptions);
    ASSERT_EQ(gBS->ConnectController(second->Handle(), nullptr, nullptr, TRUE), EFI_SUCCESS);
  }
  void TearDown() override {
    EFI_SERVICE_BINDING_PROTOCOL *binding = nullptr;
    if (!EFI_ERROR(gBS->HandleProtocol(second->Handle(), &gEfiIp4ServiceBindingProtocolGuid,
                                       reinterpret_cast<VOID **>(&binding)))) {
      for (EFI_HANDLE child : secondChildren) EXPECT_EQ(binding->DestroyChild(binding, child), EFI_SUCCESS);
    }
    Ip4ChildTest::TearDown();
  }

  // A child with a static address: on A's NIC, or on B's.
  EFI_IP4_PROTOCOL *OnA(uint8_t protocol, EFI_IP4_CONFIG_DATA *config = nullptr) {
    EFI_IP4_PROTOCOL *ip4 = NewChild();
    EFI_IP4_CONFIG_DATA c = config != nullptr ? *config : StaticConfig(protocol, kA);
    EXPECT_EQ(ip4->Configure(ip4, &c), EFI_SUCCESS);
    return ip4;
  }
  EFI_IP4_PROTOCOL *OnB(uint8_t protocol, EFI_IP4_CONFIG_DATA *config = nullptr) {
    EFI_SERVICE_BINDING_PROTOCOL *binding = nullptr;
    EXPECT_EQ(gBS->HandleProtocol(second->Handle(), &gEfiIp4ServiceBindingProtocolGuid,
                                  reinterpret_cast<VOID **>(&binding)),
              EFI_SUCCESS);
    EFI_HANDLE handle = nullptr;
    EXPECT_EQ(binding->CreateChild(binding, &handle), EFI_SUCCESS);
    secondChildren.push_back(handle);
    EFI_IP4_PROTOCOL *ip4 = nullptr;
    EXPECT_EQ(gBS->HandleProtocol(handle, &gEfiIp4ProtocolGuid, reinterpret_cast<VOID **>(&ip4)), EFI_SUCCESS);
    EFI_IP4_CONFIG_DATA c = config != nullptr ? *config : StaticConfig(protocol, kB);
    EXPECT_EQ(ip4->Configure(ip4, &c), EFI_SUCCESS);
    return ip4;
  }
  // Runs the clock in 10 ms steps until done, for at most limit.
  bool RunUntil(const std::function<bool()> &done, uint64_t limit = 5 * kTick) {
    for (uint64_t t = 0; t < limit && !done(); t += 100000) Run(100000);
    return done();
  }

  host::VirtualNic *second = nullptr;
  std::vector<EFI_HANDLE> secondChildren;
};

TEST_P(Ip4SegmentTest, DatagramsOfEverySizeWithOptionsBothWays) {
  EFI_IP4_PROTOCOL *a = OnA(17), *b = OnB(17);
  const size_t sizes[] = {1, 99, 1472, 1480, 1481, 4000, 30000, 65535 - 20 - 4};
  size_t round = 0;
  for (size_t size : sizes) {
    for (bool fromA : {true, false}) {
      EFI_IP4_PROTOCOL *from = fromA ? a : b, *to = fromA ? b : a;
      RxToken rx;
      ASSERT_EQ(to->Receive(to, rx.Token()), EFI_SUCCESS);
      TxToken tx(fromA ? kB : kA, Pattern(size, uint8_t(round++)), size > 7 ? 7 : 1);
      tx.Options(kRouterAlert);
      ASSERT_EQ(from->Transmit(from, tx.Token()), EFI_SUCCESS) << size;
      ASSERT_TRUE(RunUntil([&] { return rx.done.notified > 0 && tx.done.notified > 0; })) << size;
      EXPECT_EQ(tx.done.notified, 1) << size;
      EXPECT_EQ(tx.token.Status, EFI_SUCCESS) << size;
      EXPECT_EQ(rx.done.notified, 1) << size;
      ASSERT_EQ(rx.token.Status, EFI_SUCCESS) << size;
      EXPECT_EQ(rx.Data(), tx.Data()) << size;
      ASSERT_EQ(rx.Rx()->OptionsLength, 4u) << size;
      EXPECT_EQ(Bytes(static_cast<uint8_t *>(rx.Rx()->Options), static_cast<uint8_t *>(rx.Rx()->Options) + 4),
                kRouterAlert);
      EXPECT_EQ(HostOrder(rx.Rx()->Header->SourceAddress), fromA ? kA : kB);
      rx.Recycle();
    }
  }
  // One byte more than the largest there is with those options.
  TxToken tooLarge(kB, Pattern(65535 - 20 - 4 + 1));
  tooLarge.Options(kRouterAlert);
  EXPECT_EQ(a->Transmit(a, tooLarge.Token()), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(NetDropTotal(Ip4ServiceDrops(second->Handle())), 0u);
  EXPECT_EQ(DroppedTotal(), 0u);
}

TEST_P(Ip4SegmentTest, AGroupReachesItsMembersOnly) {
  EFI_IP4_PROTOCOL *sender = OnA(17), *member = OnB(17), *stranger = OnB(17);
  EFI_IPv4_ADDRESS group = Addr(Ip(239, 1, 1, 1));
  ASSERT_EQ(member->Groups(member, TRUE, &group), EFI_SUCCESS);
  RxToken rx, never;
  ASSERT_EQ(member->Receive(member, rx.Token()), EFI_SUCCESS);
  ASSERT_EQ(stranger->Receive(stranger, never.Token()), EFI_SUCCESS);
  TxToken tx(Ip(239, 1, 1, 1), Pattern(3000), 2);
  ASSERT_EQ(sender->Transmit(sender, tx.Token()), EFI_SUCCESS);
  ASSERT_TRUE(RunUntil([&] { return rx.done.notified > 0; }));
  EXPECT_EQ(rx.Data(), tx.Data());
  EXPECT_EQ(HostOrder(rx.Rx()->Header->DestinationAddress), Ip(239, 1, 1, 1));
  rx.Recycle();
  EXPECT_EQ(never.done.notified, 0);

  // Once the member leaves, the service receives the group no more.
  ASSERT_EQ(member->Groups(member, FALSE, &group), EFI_SUCCESS);
  RxToken after;
  ASSERT_EQ(member->Receive(member, after.Token()), EFI_SUCCESS);
  TxToken again(Ip(239, 1, 1, 1), Pattern(100));
  ASSERT_EQ(sender->Transmit(sender, again.Token()), EFI_SUCCESS);
  Run(kTick);
  EXPECT_EQ(again.token.Status, EFI_SUCCESS);
  EXPECT_EQ(after.done.notified, 0);
  EXPECT_EQ(never.done.notified, 0);
  EXPECT_EQ(member->Cancel(member, nullptr), EFI_SUCCESS);
  EXPECT_EQ(stranger->Cancel(stranger, nullptr), EFI_SUCCESS);
}

TEST_P(Ip4SegmentTest, APingIsAnsweredByTheOtherService) {
  EFI_IP4_PROTOCOL *ping = OnA(1);
  OnB(17);  // B has an address; nobody on B listens for ICMP
  RxToken reply;
  ASSERT_EQ(ping->Receive(ping, reply.Token()), EFI_SUCCESS);
  TxToken request(kB, IcmpEcho(8, 0x4242, 1, Pattern(2000)));
  ASSERT_EQ(ping->Transmit(ping, request.Token()), EFI_SUCCESS);
  ASSERT_TRUE(RunUntil([&] { return reply.done.notified > 0; }));
  EXPECT_EQ(reply.token.Status, EFI_SUCCESS);
  EXPECT_EQ(reply.Data(), IcmpEcho(0, 0x4242, 1, Pattern(2000)));
  EXPECT_EQ(HostOrder(reply.Rx()->Header->SourceAddress), kB);
  reply.Recycle();
}

TEST_P(Ip4SegmentTest, ARedirectFromTheOtherServiceMovesACachedRoute) {
  EFI_IP4_PROTOCOL *a = OnA(17);
  EFI_IP4_PROTOCOL *router = OnB(1);
  EFI_IPv4_ADDRESS any = Addr(0), viaB = Addr(kB);
  ASSERT_EQ(a->Routes(a, FALSE, &any, &any, &viaB), EFI_SUCCESS);
  TxToken first(kRemote, Pattern(20));
  ASSERT_EQ(a->Transmit(a, first.Token()), EFI_SUCCESS);
  ASSERT_TRUE(RunUntil([&] { return first.done.notified > 0; }));
  IP4_ROUTE_SET *routes = InstanceOf(a)->RouteSet;
  IP4_ROUTE_CACHE_ITEM *cached = Ip4RouteCacheFind(routes, kRemote, kA);
  ASSERT_NE(cached, nullptr);
  EXPECT_EQ(cached->Gateway, kB);
  Ip4RouteCacheItemRelease(cached);

  // B, the next hop, says the peer is the better one (host redirect, code 1).
  Datagram quoted;
  quoted.srcIp = kA;
  quoted.dstIp = kRemote;
  quoted.payload = Pattern(8);
  const host::Frame frame = Build(quoted);
  Bytes redirect = {5, 1, 0, 0, 192, 0, 2, 9};
  redirect.insert(redirect.end(), frame.begin() + 14, frame.begin() + 14 + 28);
  FillChecksum(redirect);
  TxToken tell(kA, redirect);
  ASSERT_EQ(router->Transmit(router, tell.Token()), EFI_SUCCESS);
  ASSERT_TRUE(RunUntil([&] { return tell.done.notified > 0; }));
  Run(kTick / 10);
  cached = Ip4RouteCacheFind(routes, kRemote, kA);
  ASSERT_NE(cached, nullptr);
  EXPECT_EQ(cached->Gateway, kPeer);
  Ip4RouteCacheItemRelease(cached);

  Sent();
  TxToken second(kRemote, Pattern(20));
  ASSERT_EQ(a->Transmit(a, second.Token()), EFI_SUCCESS);
  ASSERT_TRUE(RunUntil([&] { return second.done.notified > 0; }));
  const std::vector<Seen> sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].dst, nettest::kPeerMac);
  EXPECT_EQ(sent[0].dstIp, kRemote);
}

TEST_P(Ip4SegmentTest, CancelTimeOutAndConfigureNullInTheMiddleOfTraffic) {
  EFI_IP4_CONFIG_DATA patient = StaticConfig(17, kA);
  patient.TransmitTimeout = 1500000;
  EFI_IP4_PROTOCOL *a = OnA(17, &patient);
  EFI_IP4_PROTOCOL *b = OnB(17);
  segment->SetLatency(30000);  // 3 ms on the wire: frames are in flight while we act

  // To nobody: one send cancelled, one timed out (ARP never answers).
  TxToken cancelled(kSilent, Pattern(100)), timedOut(kSilent, Pattern(3000), 3);
  ASSERT_EQ(a->Transmit(a, cancelled.Token()), EFI_SUCCESS);
  ASSERT_EQ(a->Transmit(a, timedOut.Token()), EFI_SUCCESS);
  EXPECT_EQ(a->Cancel(a, cancelled.Token()), EFI_SUCCESS);
  EXPECT_EQ(cancelled.token.Status, EFI_ABORTED);
  Run(kTick);
  EXPECT_EQ(timedOut.done.notified, 0);
  Run(kTick);
  EXPECT_EQ(timedOut.done.notified, 1);
  EXPECT_EQ(timedOut.token.Status, EFI_ABORTED);

  // Traffic to B, one datagram every 10 ms: B lets go after two have come; then A lets go
  // while three more wait for the peer's first ARP answer, still on the wire.
  std::vector<std::unique_ptr<RxToken>> received;
  std::vector<std::unique_ptr<TxToken>> sent;
  for (int i = 0; i < 4; ++i) {
    received.push_back(std::make_unique<RxToken>());
    ASSERT_EQ(b->Receive(b, received.back()->Token()), EFI_SUCCESS);
  }
  for (int i = 0; i < 9; ++i) {
    sent.push_back(std::make_unique<TxToken>(i < 6 ? kB : kPeer, Pattern(2500, uint8_t(i)), 2));
    ASSERT_EQ(a->Transmit(a, sent.back()->Token()), EFI_SUCCESS);
    if (i < 6) Run(100000);
    if (i == 1) {
      ASSERT_TRUE(RunUntil([&] { return received[1]->done.notified > 0; }));
      EXPECT_EQ(b->Configure(b, nullptr), EFI_SUCCESS);
    }
  }
  EXPECT_EQ(a->Configure(a, nullptr), EFI_SUCCESS);

  EXPECT_EQ(cancelled.done.notified, 1);
  EXPECT_EQ(timedOut.done.notified, 1);
  int delivered = 0;
  for (auto &rx : received) {
    EXPECT_EQ(rx->done.notified, 1);
    if (rx->token.Status == EFI_SUCCESS) {
      ++delivered;
      rx->Recycle();
    } else {
      EXPECT_EQ(rx->token.Status, EFI_ABORTED);
    }
  }
  EXPECT_EQ(delivered, 2) << "B let go after two";
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i]->done.notified, 1) << i;
    EXPECT_EQ(sent[i]->token.Status, i < 6 ? EFI_SUCCESS : EFI_ABORTED) << i;
  }
  Run(5 * kTick);
  for (auto &rx : received) EXPECT_EQ(rx->done.notified, 1) << "signalled once";
}

// What another station sends to a third reaches a promiscuous child where the NIC has a
// promiscuous filter; U-Boot's has none, so there the child hears only what is the host's.
TEST_P(Ip4SegmentTest, APromiscuousChildHearsOthersWhereTheNicCan) {
  EFI_IP4_PROTOCOL *a = OnA(17);
  EFI_IP4_CONFIG_DATA config = StaticConfig(17, kB);
  config.AcceptPromiscuous = TRUE;
  EFI_IP4_PROTOCOL *listener = OnB(17, &config);

  RxToken overheard;
  ASSERT_EQ(listener->Receive(listener, overheard.Token()), EFI_SUCCESS);
  TxToken toPeer(kPeer, Pattern(64));
  ASSERT_EQ(a->Transmit(a, toPeer.Token()), EFI_SUCCESS);
  RunUntil([&] { return overheard.done.notified > 0; }, kTick);
  EXPECT_EQ(toPeer.token.Status, EFI_SUCCESS);
  if (!GetParam()) {
    ASSERT_EQ(overheard.done.notified, 1);
    EXPECT_EQ(HostOrder(overheard.Rx()->Header->DestinationAddress), kPeer);
    overheard.Recycle();
  } else {
    EXPECT_EQ(overheard.done.notified, 0);
    EXPECT_EQ(listener->Cancel(listener, nullptr), EFI_SUCCESS);
  }
}

INSTANTIATE_TEST_SUITE_P(Firmware, Ip4SegmentTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "Uboot" : "Host"; });

}  // namespace
}  // namespace ip4test
