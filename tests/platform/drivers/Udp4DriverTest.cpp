// The UDP driver through its protocol: binding, configuration and ports, datagrams both
// ways (checksums read by the test's own decoder), ICMP errors, cancellation, and what is
// left when children, configurations and the IPv4 layer go with datagrams out.
#include <cstring>

#include "net/wire/IcmpWire.h"
#include "platform/drivers/udp4/Udp4Impl.h"
#include "tests/net/ip4/Ip4Dhcp4Double.h"
#include "tests/platform/drivers/Udp4Fixture.h"

namespace udptest {
namespace {

using ip4test::Addr;
using ip4test::kMask;
using ip4test::kPeer;
using ip4test::kStation;
using ip4test::Pattern;

// Every test over the host firmware and over one with U-Boot's switches on (its NIC included).
class Udp4DriverTest : public Udp4Test, public testing::WithParamInterface<bool> {
 protected:
  Udp4DriverTest() : Udp4Test(GetParam()) {}
};

TEST_P(Udp4DriverTest, TheServiceComesWithTheIpv4LayerAndGoesWithIt) {
  EFI_SERVICE_BINDING_PROTOCOL *binding = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(Nic(), &gEfiUdp4ServiceBindingProtocolGuid, reinterpret_cast<VOID **>(&binding)),
            EFI_SUCCESS);
  EFI_UDP4_PROTOCOL *udp = ConfiguredChild();
  ASSERT_NE(udp, nullptr);
  UdpRx rx;
  ASSERT_EQ(udp->Receive(udp, rx.Token()), EFI_SUCCESS);
  PeerSends(kPeerPort, kStation, kStationPort, Pattern(10));
  ASSERT_EQ(rx.done.notified, 1);
  UdpRx waiting;
  ASSERT_EQ(udp->Receive(udp, waiting.Token()), EFI_SUCCESS);

  // Tessaline goes with a datagram in our hands and a token waiting: the children go with
  // it, the waiting token is aborted, and the datagram stays readable until recycled.
  ASSERT_EQ(fw.Images().Unload(ip4Image), EFI_SUCCESS);
  ip4Image = nullptr;
  EXPECT_EQ(gBS->HandleProtocol(Nic(), &gEfiUdp4ServiceBindingProtocolGuid, reinterpret_cast<VOID **>(&binding)),
            EFI_UNSUPPORTED);
  EXPECT_EQ(waiting.done.notified, 1);
  EXPECT_EQ(waiting.token.Status, EFI_ABORTED);
  EXPECT_EQ(rx.Data(), Pattern(10));
  rx.Recycle();
}

TEST_P(Udp4DriverTest, ConfigurationsRefused) {
  struct Case {
    const char *name;
    EFI_UDP4_CONFIG_DATA config;
    EFI_STATUS expected;
  };
  EFI_UDP4_CONFIG_DATA multicastStation = StaticConfig(Ip(224, 0, 0, 5));
  EFI_UDP4_CONFIG_DATA subnetBroadcast = StaticConfig(Ip(192, 0, 2, 255));
  EFI_UDP4_CONFIG_DATA holeyMask = StaticConfig(kStation, kStationPort, Ip(255, 0, 255, 0));
  EFI_UDP4_CONFIG_DATA multicastRemote = StaticConfig();
  multicastRemote.RemoteAddress = Addr(Ip(239, 1, 1, 1));
  const Case cases[] = {
      {"multicast station", multicastStation, EFI_INVALID_PARAMETER},
      {"the subnet's broadcast as station", subnetBroadcast, EFI_INVALID_PARAMETER},
      {"mask with a hole", holeyMask, EFI_INVALID_PARAMETER},
      {"multicast remote", multicastRemote, EFI_INVALID_PARAMETER},
  };
  EFI_UDP4_PROTOCOL *udp = NewChild();
  ASSERT_NE(udp, nullptr);
  for (const Case &c : cases) {
    EFI_UDP4_CONFIG_DATA config = c.config;
    EXPECT_EQ(udp->Configure(udp, &config), c.expected) << c.name;
    EFI_UDP4_CONFIG_DATA mode;
    EXPECT_EQ(udp->GetModeData(udp, &mode, nullptr, nullptr, nullptr), EFI_NOT_STARTED) << c.name;
  }
  EXPECT_EQ(udp->Configure(nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST_P(Udp4DriverTest, PortsAreOwnedPickedAndReconfiguredInPlace) {
  EFI_UDP4_PROTOCOL *first = ConfiguredChild();
  ASSERT_NE(first, nullptr);
  // The same port again, unless the second child allows sharing it.
  EFI_UDP4_PROTOCOL *second = NewChild();
  EFI_UDP4_CONFIG_DATA config = StaticConfig();
  EXPECT_EQ(second->Configure(second, &config), EFI_ACCESS_DENIED);
  config.AllowDuplicatePort = TRUE;
  EXPECT_EQ(second->Configure(second, &config), EFI_SUCCESS);
  EXPECT_EQ(second->Configure(second, nullptr), EFI_SUCCESS);

  // Port 0: two children get two ports of the ephemeral range, and the mode data says which.
  EFI_UDP4_PROTOCOL *third = NewChild();
  config = StaticConfig(kStation, 0);
  ASSERT_EQ(second->Configure(second, &config), EFI_SUCCESS);
  ASSERT_EQ(third->Configure(third, &config), EFI_SUCCESS);
  EFI_UDP4_CONFIG_DATA a, b;
  ASSERT_EQ(second->GetModeData(second, &a, nullptr, nullptr, nullptr), EFI_SUCCESS);
  ASSERT_EQ(third->GetModeData(third, &b, nullptr, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_GE(a.StationPort, UDP4_EPHEMERAL_FIRST);
  EXPECT_GE(b.StationPort, UDP4_EPHEMERAL_FIRST);
  EXPECT_NE(a.StationPort, b.StationPort);

  // A configured child takes new transmit settings, but not a new address or port.
  config = StaticConfig();
  config.TimeToLive = 7;
  EXPECT_EQ(first->Configure(first, &config), EFI_SUCCESS);
  config.StationPort = 4321;
  EXPECT_EQ(first->Configure(first, &config), EFI_ALREADY_STARTED);
  config = StaticConfig(Ip(192, 0, 2, 3));
  EXPECT_EQ(first->Configure(first, &config), EFI_ALREADY_STARTED);
  UdpTx tx(Pattern(3));
  tx.To(kPeer, kPeerPort);
  ASSERT_EQ(first->Transmit(first, tx.Token()), EFI_SUCCESS);
  Run(2000000);
  const std::vector<ip4test::Seen> sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].ttl, 7);
}

// Datagrams of every shape reach the peer with the ports, the station as source and a
// checksum that the test's own decoder verifies.
TEST_P(Udp4DriverTest, TransmitBuildsTheDatagram) {
  struct Case {
    const char *name;
    size_t size, pieces;
  } cases[] = {{"empty", 0, 1}, {"one fragment", 5, 1}, {"odd pieces", 101, 3}, {"larger than the MTU", 4000, 4}};
  EFI_UDP4_PROTOCOL *udp = ConfiguredChild();
  ASSERT_NE(udp, nullptr);
  for (const Case &c : cases) {
    UdpTx tx(Pattern(c.size, uint8_t(c.size)), c.pieces);
    tx.To(kPeer, kPeerPort);
    ASSERT_EQ(udp->Transmit(udp, tx.Token()), EFI_SUCCESS) << c.name;
    Run(2000000);
    EXPECT_EQ(tx.done.notified, 1) << c.name;
    EXPECT_EQ(tx.token.Status, EFI_SUCCESS) << c.name;
    std::vector<ip4test::Seen> frames = Sent();
    ASSERT_FALSE(frames.empty()) << c.name;
    ip4test::Seen whole = frames[0];
    if (frames.size() > 1) {
      std::optional<Bytes> payload = ip4test::Reassemble(frames);
      ASSERT_TRUE(payload.has_value()) << c.name;
      whole.payload = *payload;
    }
    std::optional<SeenUdp> udpSeen = DecodeUdp(whole);
    ASSERT_TRUE(udpSeen.has_value()) << c.name;
    EXPECT_EQ(udpSeen->srcIp, kStation) << c.name;
    EXPECT_EQ(udpSeen->srcPort, kStationPort) << c.name;
    EXPECT_EQ(udpSeen->dstPort, kPeerPort) << c.name;
    EXPECT_NE(udpSeen->checksum, 0) << c.name;
    EXPECT_TRUE(udpSeen->checksumOk) << c.name;
    EXPECT_EQ(udpSeen->data, Pattern(c.size, uint8_t(c.size))) << c.name;
  }
}

TEST_P(Udp4DriverTest, TransmitTakesTheRemoteEndFromConfigurationOrSession) {
  EFI_UDP4_CONFIG_DATA config = StaticConfig();
  config.RemoteAddress = Addr(kPeer);
  config.RemotePort = kPeerPort;
  EFI_UDP4_PROTOCOL *udp = ConfiguredChild(config);
  ASSERT_NE(udp, nullptr);
  UdpTx configured(Pattern(4));
  ASSERT_EQ(udp->Transmit(udp, configured.Token()), EFI_SUCCESS);
  // Through a gateway on the link, to a remote network, from another source port.
  UdpTx session(Pattern(4));
  session.To(ip4test::kRemote, 99, 2222);
  session.gateway = Addr(kPeer);
  session.Tx().GatewayAddress = &session.gateway;
  ASSERT_EQ(udp->Transmit(udp, session.Token()), EFI_SUCCESS);
  Run(2000000);
  const std::vector<SeenUdp> seen = PeerReceived();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].dstIp, kPeer);
  EXPECT_EQ(seen[0].dstPort, kPeerPort);
  EXPECT_EQ(seen[1].dstIp, ip4test::kRemote);
  EXPECT_EQ(seen[1].dstPort, 99);
  EXPECT_EQ(seen[1].srcPort, 2222);
  EXPECT_TRUE(seen[1].checksumOk);
}

TEST_P(Udp4DriverTest, TransmitRefusals) {
  EFI_UDP4_PROTOCOL *unconfigured = NewChild();
  UdpTx early(Pattern(4));
  early.To(kPeer, kPeerPort);
  EXPECT_EQ(unconfigured->Transmit(unconfigured, early.Token()), EFI_NOT_STARTED);

  EFI_UDP4_PROTOCOL *udp = ConfiguredChild();
  ASSERT_NE(udp, nullptr);
  struct Case {
    const char *name;
    void (*spoil)(UdpTx &tx);
    EFI_STATUS expected;
  } cases[] = {
      {"no remote end", [](UdpTx &tx) { tx.Tx().UdpSessionData = nullptr; }, EFI_INVALID_PARAMETER},
      {"no remote port", [](UdpTx &tx) { tx.session.DestinationPort = 0; }, EFI_INVALID_PARAMETER},
      {"lengths that do not add up", [](UdpTx &tx) { tx.Tx().DataLength++; }, EFI_INVALID_PARAMETER},
      {"no fragments", [](UdpTx &tx) { tx.Tx().FragmentCount = 0; }, EFI_INVALID_PARAMETER},
      {"a fragment without storage", [](UdpTx &tx) { tx.Tx().FragmentTable[0].FragmentBuffer = nullptr; },
       EFI_INVALID_PARAMETER},
      {"another source address", [](UdpTx &tx) { tx.session.SourceAddress = Addr(Ip(192, 0, 2, 4)); },
       EFI_INVALID_PARAMETER},
      {"a multicast gateway",
       [](UdpTx &tx) {
         tx.gateway = Addr(Ip(224, 0, 0, 1));
         tx.Tx().GatewayAddress = &tx.gateway;
       },
       EFI_INVALID_PARAMETER},
      {"no event", [](UdpTx &tx) { tx.token.Event = nullptr; }, EFI_INVALID_PARAMETER},
  };
  for (const Case &c : cases) {
    UdpTx tx(Pattern(4));
    tx.To(kPeer, kPeerPort);
    c.spoil(tx);
    EXPECT_EQ(udp->Transmit(udp, tx.Token()), c.expected) << c.name;
  }
  // Too large for one datagram: 65507 bytes is the most.
  UdpTx huge(Bytes(UDP4_DATA_MAX + 1, 1));
  huge.To(kPeer, kPeerPort);
  EXPECT_EQ(udp->Transmit(udp, huge.Token()), EFI_BAD_BUFFER_SIZE);
  // A token, or its event, in use.
  UdpRx rx;
  ASSERT_EQ(udp->Receive(udp, rx.Token()), EFI_SUCCESS);
  EXPECT_EQ(udp->Receive(udp, rx.Token()), EFI_ACCESS_DENIED);
  UdpTx sameEvent(Pattern(4));
  sameEvent.To(kPeer, kPeerPort);
  sameEvent.token.Event = rx.token.Event;
  EXPECT_EQ(udp->Transmit(udp, sameEvent.Token()), EFI_ACCESS_DENIED);
  Run(2000000);
  EXPECT_TRUE(PeerReceived().empty()) << "a refused token sent nothing";
  EXPECT_EQ(udp->Cancel(udp, nullptr), EFI_SUCCESS);
}

TEST_P(Udp4DriverTest, ReceiveHandsOverTheDatagram) {
  EFI_UDP4_PROTOCOL *udp = ConfiguredChild();
  ASSERT_NE(udp, nullptr);
  // Tokens wait for datagrams, and datagrams (in IPv4's queue) for tokens.
  UdpRx first;
  ASSERT_EQ(udp->Receive(udp, first.Token()), EFI_SUCCESS);
  PeerSends(kPeerPort, kStation, kStationPort, Pattern(33, 1));
  PeerSends(kPeerPort + 1, kStation, kStationPort, Pattern(7, 2));
  ASSERT_EQ(first.done.notified, 1);
  EXPECT_EQ(first.token.Status, EFI_SUCCESS);
  EXPECT_EQ(first.Data(), Pattern(33, 1));
  EXPECT_EQ(first.Rx()->DataLength, 33u);
  const EFI_UDP4_SESSION_DATA &session = first.Rx()->UdpSession;
  EXPECT_EQ(ip4test::HostOrder(session.SourceAddress), kPeer);
  EXPECT_EQ(ip4test::HostOrder(session.DestinationAddress), kStation);
  EXPECT_EQ(session.SourcePort, kPeerPort);
  EXPECT_EQ(session.DestinationPort, kStationPort);
  first.Recycle();
  UdpRx second;
  ASSERT_EQ(udp->Receive(udp, second.Token()), EFI_SUCCESS);
  Run(100000);
  ASSERT_EQ(second.done.notified, 1);
  EXPECT_EQ(second.Data(), Pattern(7, 2));
  EXPECT_EQ(second.Rx()->UdpSession.SourcePort, kPeerPort + 1);
  second.Recycle();
}

// The datagram arrives in two IPv4 fragments, split at an odd byte of the UDP payload, and
// with the checksum field 0 (no checksum); the caller gets it as the IPv4 layer holds it.
TEST_P(Udp4DriverTest, ReceiveOfAFragmentedDatagramAndOfOneWithoutChecksum) {
  EFI_UDP4_PROTOCOL *udp = ConfiguredChild();
  ASSERT_NE(udp, nullptr);
  const Bytes data = Pattern(2001, 5);
  const Bytes datagram = ip4test::Udp(kPeer, kStation, kPeerPort, kStationPort, data);
  UdpRx rx;
  ASSERT_EQ(udp->Receive(udp, rx.Token()), EFI_SUCCESS);
  for (int part = 0; part < 2; ++part) {
    ip4test::Datagram d;
    d.srcIp = kPeer;
    d.dstIp = kStation;
    d.id = 77;
    d.offset = part == 0 ? 0 : 1000;
    d.mf = part == 0;
    d.payload.assign(datagram.begin() + d.offset, part == 0 ? datagram.begin() + 1000 : datagram.end());
    Inject(d);
  }
  ASSERT_EQ(rx.done.notified, 1);
  EXPECT_EQ(rx.Data(), data);
  rx.Recycle();

  Bytes unchecked = ip4test::Udp(kPeer, kStation, kPeerPort, kStationPort, Pattern(9));
  unchecked[6] = unchecked[7] = 0;
  UdpRx plain;
  ASSERT_EQ(udp->Receive(udp, plain.Token()), EFI_SUCCESS);
  ip4test::Datagram d;
  d.srcIp = kPeer;
  d.dstIp = kStation;
  d.payload = unchecked;
  Inject(d);
  ASSERT_EQ(plain.done.notified, 1);
  EXPECT_EQ(plain.Data(), Pattern(9));
  plain.Recycle();
}

// What the child is not configured for is dropped, each for its reason, and the token
// keeps waiting for what it is.
TEST_P(Udp4DriverTest, DatagramsDroppedForTheirReason) {
  EFI_UDP4_CONFIG_DATA config = StaticConfig();
  config.RemoteAddress = Addr(kPeer);
  config.RemotePort = kPeerPort;
  EFI_UDP4_PROTOCOL *udp = ConfiguredChild(config);
  ASSERT_NE(udp, nullptr);
  auto udpFrom = [](uint16_t srcPort, uint16_t dstPort) {
    return ip4test::Udp(kPeer, kStation, srcPort, dstPort, Pattern(20));
  };
  Bytes badSum = udpFrom(kPeerPort, kStationPort);
  badSum[8] ^= 0x40;
  Bytes longer = udpFrom(kPeerPort, kStationPort);
  longer[5] += 1;  // one byte more than the datagram holds
  Bytes shorter = udpFrom(kPeerPort, kStationPort);
  shorter[4] = 0;
  shorter[5] = 7;  // under the header's own size
  struct Case {
    const char *name;
    Bytes payload;
    NET_DROP_REASON reason;
  } cases[] = {
      {"bad checksum", badSum, NET_DROP_REASON::BadChecksum},
      {"length past the datagram", longer, NET_DROP_REASON::BadLength},
      {"length under the header", shorter, NET_DROP_REASON::BadLength},
      {"truncated header", Bytes(badSum.begin(), badSum.begin() + 6), NET_DROP_REASON::Truncated},
      {"another port", udpFrom(kPeerPort, kStationPort + 1), NET_DROP_REASON::NotForChild},
      {"another remote port", udpFrom(kPeerPort + 1, kStationPort), NET_DROP_REASON::NotForChild},
  };
  UdpRx rx;
  ASSERT_EQ(udp->Receive(udp, rx.Token()), EFI_SUCCESS);
  for (const Case &c : cases) {
    const UINT32 before = UdpDropped(c.reason);
    ip4test::Datagram d;
    d.srcIp = kPeer;
    d.dstIp = kStation;
    d.payload = c.payload;
    Inject(d);
    EXPECT_EQ(UdpDropped(c.reason), before + 1) << c.name;
    EXPECT_EQ(rx.done.notified, 0) << c.name;
  }
  // From another host: the remote address filter.
  const UINT32 before = UdpDropped(NET_DROP_REASON::NotForChild);
  arpAnswers.push_back({Ip(192, 0, 2, 8), nettest::kOtherMac});
  PeerSends(kPeerPort, kStation, kStationPort, Pattern(3), Ip(192, 0, 2, 8));
  EXPECT_EQ(UdpDropped(NET_DROP_REASON::NotForChild), before + 1);
  PeerSends(kPeerPort, kStation, kStationPort, Pattern(3));
  EXPECT_EQ(rx.done.notified, 1);
  rx.Recycle();
}

// The DHCP client's child: station 0.0.0.0 with broadcasts accepted sends from 0.0.0.0 to
// the limited broadcast, and hears both a broadcast and a unicast answer to an address the
// service does not have yet.
TEST_P(Udp4DriverTest, AChildWithoutAddressSendsAndHearsBroadcasts) {
  EFI_UDP4_CONFIG_DATA config = StaticConfig(0, 68, 0);
  config.AcceptBroadcast = TRUE;
  config.RemotePort = 67;
  EFI_UDP4_PROTOCOL *udp = ConfiguredChild(config);
  ASSERT_NE(udp, nullptr);
  UdpTx tx(Pattern(300));
  tx.To(IP4_LIMITED_BROADCAST, 67);
  ASSERT_EQ(udp->Transmit(udp, tx.Token()), EFI_SUCCESS);
  Run(2000000);
  const std::vector<SeenUdp> seen = PeerReceived();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].srcIp, 0u);
  EXPECT_EQ(seen[0].dstIp, IP4_LIMITED_BROADCAST);
  EXPECT_EQ(seen[0].srcPort, 68);
  EXPECT_TRUE(seen[0].checksumOk);

  for (uint32_t to : {IP4_LIMITED_BROADCAST, Ip(192, 0, 2, 100)}) {
    UdpRx rx;
    ASSERT_EQ(udp->Receive(udp, rx.Token()), EFI_SUCCESS);
    ip4test::Datagram d;
    d.srcIp = kPeer;
    d.dstIp = to;
    d.dst = to == IP4_LIMITED_BROADCAST ? host::kBroadcastMac : nettest::kNicMac;
    d.payload = ip4test::Udp(kPeer, to, 67, 68, Pattern(240));
    Inject(d);
    ASSERT_EQ(rx.done.notified, 1) << std::hex << to;
    EXPECT_EQ(rx.Data(), Pattern(240));
    EXPECT_EQ(ip4test::HostOrder(rx.Rx()->UdpSession.DestinationAddress), to);
    rx.Recycle();
  }
}

// An ICMP destination-unreachable quoting the child's datagram completes its receive token
// with the matching status; one about another port is not the child's.
TEST_P(Udp4DriverTest, IcmpErrorsReachTheChildTheyAreAbout) {
  EFI_UDP4_PROTOCOL *udp = ConfiguredChild();
  ASSERT_NE(udp, nullptr);
  auto unreachable = [](uint8_t code, uint16_t quotedSourcePort) {
    const Bytes quotedUdp = ip4test::Udp(kStation, kPeer, quotedSourcePort, kPeerPort, Pattern(4));
    ip4test::Datagram quoted;
    quoted.srcIp = kStation;
    quoted.dstIp = kPeer;
    quoted.payload = quotedUdp;
    const host::Frame frame = ip4test::Build(quoted);
    Bytes icmp = {ICMP_DESTINATION_UNREACHABLE, code, 0, 0, 0, 0, 0, 0};
    icmp.insert(icmp.end(), frame.begin() + 14, frame.begin() + 14 + 28);
    const uint16_t sum = ip4test::Checksum(icmp.data(), icmp.size());
    icmp[2] = uint8_t(sum >> 8);
    icmp[3] = uint8_t(sum);
    ip4test::Datagram d;
    d.srcIp = kPeer;
    d.dstIp = kStation;
    d.protocol = 1;
    d.payload = icmp;
    return d;
  };
  struct Case {
    uint8_t code;
    EFI_STATUS status;
  } cases[] = {{0, EFI_NETWORK_UNREACHABLE},
               {1, EFI_HOST_UNREACHABLE},
               {2, EFI_PROTOCOL_UNREACHABLE},
               {3, EFI_PORT_UNREACHABLE},
               {4, EFI_ICMP_ERROR}};
  for (const Case &c : cases) {
    UdpRx rx;
    ASSERT_EQ(udp->Receive(udp, rx.Token()), EFI_SUCCESS);
    Inject(unreachable(c.code, kStationPort));
    ASSERT_EQ(rx.done.notified, 1) << int(c.code);
    EXPECT_EQ(rx.token.Status, c.status) << int(c.code);
    EXPECT_EQ(rx.Rx(), nullptr);
  }
  UdpRx rx;
  ASSERT_EQ(udp->Receive(udp, rx.Token()), EFI_SUCCESS);
  const UINT32 before = UdpDropped(NET_DROP_REASON::NotForChild);
  Inject(unreachable(3, kStationPort + 1));
  EXPECT_EQ(UdpDropped(NET_DROP_REASON::NotForChild), before + 1);
  EXPECT_EQ(rx.done.notified, 0);
  // An error with no token waiting is the next Receive's answer.
  ASSERT_EQ(udp->Cancel(udp, rx.Token()), EFI_SUCCESS);
  Inject(unreachable(3, kStationPort));
  UdpRx later;
  ASSERT_EQ(udp->Receive(udp, later.Token()), EFI_SUCCESS);
  Run(100000);
  ASSERT_EQ(later.done.notified, 1);
  EXPECT_EQ(later.token.Status, EFI_PORT_UNREACHABLE);
}

TEST_P(Udp4DriverTest, CancelAndConfigureNullAbortTokens) {
  EFI_UDP4_PROTOCOL *udp = ConfiguredChild();
  ASSERT_NE(udp, nullptr);
  UdpRx one, two;
  ASSERT_EQ(udp->Receive(udp, one.Token()), EFI_SUCCESS);
  ASSERT_EQ(udp->Receive(udp, two.Token()), EFI_SUCCESS);
  ASSERT_EQ(udp->Cancel(udp, one.Token()), EFI_SUCCESS);
  EXPECT_EQ(one.done.notified, 1);
  EXPECT_EQ(one.token.Status, EFI_ABORTED);
  EXPECT_EQ(udp->Cancel(udp, one.Token()), EFI_NOT_FOUND);
  // The second token still gets the next datagram.
  PeerSends(kPeerPort, kStation, kStationPort, Pattern(5));
  ASSERT_EQ(two.done.notified, 1);
  two.Recycle();

  UdpRx waiting;
  ASSERT_EQ(udp->Receive(udp, waiting.Token()), EFI_SUCCESS);
  ASSERT_EQ(udp->Configure(udp, nullptr), EFI_SUCCESS);
  EXPECT_EQ(waiting.done.notified, 1);
  EXPECT_EQ(waiting.token.Status, EFI_ABORTED);
  EXPECT_EQ(udp->Cancel(udp, nullptr), EFI_NOT_STARTED);
  EXPECT_EQ(udp->Poll(udp), EFI_NOT_STARTED);
  // The port is free again.
  EFI_UDP4_PROTOCOL *other = ConfiguredChild();
  EXPECT_NE(other, nullptr);
}

// A sent datagram whose next hop never answers ARP is still in IPv4's hands when the child
// goes: its token is signalled when IPv4 lets go, and nothing is left behind.
TEST_P(Udp4DriverTest, DestroyedWithDatagramsOut) {
  EFI_HANDLE handle = nullptr;
  EFI_UDP4_PROTOCOL *udp = NewChild(&handle);
  EFI_UDP4_CONFIG_DATA config = StaticConfig();
  ASSERT_EQ(udp->Configure(udp, &config), EFI_SUCCESS);
  UdpTx stuck(Pattern(8));
  stuck.To(nettest::kSilentIp[0] << 24 | nettest::kSilentIp[1] << 16 | nettest::kSilentIp[2] << 8 |
               nettest::kSilentIp[3],
           kPeerPort);
  ASSERT_EQ(udp->Transmit(udp, stuck.Token()), EFI_SUCCESS);
  UdpRx held;
  ASSERT_EQ(udp->Receive(udp, held.Token()), EFI_SUCCESS);
  PeerSends(kPeerPort, kStation, kStationPort, Pattern(12));
  ASSERT_EQ(held.done.notified, 1);
  ASSERT_EQ(DestroyChild(gEfiUdp4ServiceBindingProtocolGuid, handle), EFI_SUCCESS);
  Run(100000);
  EXPECT_EQ(stuck.done.notified, 1);
  EXPECT_EQ(stuck.token.Status, EFI_ABORTED);
  EXPECT_EQ(held.Data(), Pattern(12));
  held.Recycle();
}

// A child on the default address waits for it: configured, but without a mapping until the
// service has its address; then its datagrams go out from it.
TEST_P(Udp4DriverTest, TheDefaultAddressIsTakenWhenItComes) {
  // The platform's DHCP, which has not answered yet.
  ip4test::Dhcp4Double dhcp;
  ASSERT_EQ(dhcp.Install(Nic()), EFI_SUCCESS);
  EFI_UDP4_CONFIG_DATA config = StaticConfig(0, kStationPort, 0);
  config.UseDefaultAddress = TRUE;
  EFI_UDP4_PROTOCOL *udp = NewChild();
  ASSERT_NE(udp, nullptr);
  EXPECT_EQ(udp->Configure(udp, &config), EFI_NO_MAPPING);
  UdpTx early(Pattern(4));
  early.To(kPeer, kPeerPort);
  EXPECT_EQ(udp->Transmit(udp, early.Token()), EFI_NO_MAPPING);
  dhcp.lease = {kStation, ip4test::kMask, kPeer};
  ASSERT_TRUE(dhcp.Complete());
  UdpTx tx(Pattern(4));
  tx.To(kPeer, kPeerPort);
  ASSERT_EQ(udp->Transmit(udp, tx.Token()), EFI_SUCCESS);
  Run(2000000);
  const std::vector<SeenUdp> seen = PeerReceived();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].srcIp, kStation);
  EXPECT_TRUE(seen[0].checksumOk);
  EFI_IP4_MODE_DATA ip;
  ASSERT_EQ(udp->GetModeData(udp, nullptr, &ip, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(ip.IsConfigured);
  EXPECT_EQ(ip4test::HostOrder(ip.ConfigData.StationAddress), kStation);
}

// A datagram each way with the peer.
TEST_P(Udp4DriverTest, AnExchangeWithThePeer) {
  EFI_UDP4_PROTOCOL *udp = ConfiguredChild();
  ASSERT_NE(udp, nullptr);
  UdpRx rx;
  ASSERT_EQ(udp->Receive(udp, rx.Token()), EFI_SUCCESS);
  UdpTx tx(Pattern(1472), 2);
  tx.To(kPeer, kPeerPort);
  ASSERT_EQ(udp->Transmit(udp, tx.Token()), EFI_SUCCESS);
  Run(2000000);
  ASSERT_EQ(tx.done.notified, 1);
  const std::vector<SeenUdp> seen = PeerReceived();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].data, Pattern(1472));
  PeerSends(kPeerPort, kStation, kStationPort, Pattern(1472, 3));
  for (int i = 0; i < 10 && rx.done.notified == 0; ++i) {
    udp->Poll(udp);
    Run(100000);
  }
  ASSERT_EQ(rx.done.notified, 1);
  EXPECT_EQ(rx.Data(), Pattern(1472, 3));
  rx.Recycle();
}

INSTANTIATE_TEST_SUITE_P(Firmware, Udp4DriverTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) { return info.param ? "Uboot" : "Uefi"; });

}  // namespace
}  // namespace udptest
