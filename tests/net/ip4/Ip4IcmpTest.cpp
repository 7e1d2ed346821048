// ICMP from the peer: echo requests answered by the service (to every kind of destination
// input takes, in one piece and fragmented), never to sources no reply may go to; malformed
// and unknown messages dropped with their reasons; queries and errors delivered to the
// children whose filters take them; redirects applied to a child's cached route only from
// that route's next hop.
#include "net/ip4/Ip4Route.h"
#include "tests/net/ip4/Ip4ChildFixture.h"

namespace ip4test {
namespace {

// A second router on the station's subnet. The redirects name it as the new gateway, and its ARP
// answer is kOtherMac, so a frame's destination MAC tells which router the datagram went through.
constexpr uint32_t kRouter2 = Ip(192, 0, 2, 10);

// An ICMP message: type, code, the four type-dependent bytes, the body; with its checksum.
Bytes Icmp(uint8_t type, uint8_t code, uint32_t rest, const Bytes &body) {
  Bytes m = {type, code, 0, 0, uint8_t(rest >> 24), uint8_t(rest >> 16), uint8_t(rest >> 8), uint8_t(rest)};
  m.insert(m.end(), body.begin(), body.end());
  FillChecksum(m);
  return m;
}

class Ip4IcmpTest : public nettest::OverNetFirmware<Ip4ChildTest> {
 protected:
  // The address has to be set before any test injects: kStation is both the destination of the
  // requests and the source the replies are checked for.
  void SetUp() override {
    Ip4ChildTest::SetUp();
    SetAddress();
  }
  // The frame's destination MAC keeps its default here; a test that sends to a broadcast or group
  // address has to set dst itself.
  Datagram IcmpFrom(uint32_t src, uint32_t dst, const Bytes &message) {
    Datagram d;
    d.srcIp = src;
    d.dstIp = dst;
    d.protocol = 1;
    d.payload = message;
    return d;
  }
  // The first 28 bytes of a datagram this host sent: what an error or a redirect quotes.
  Bytes Quoted(uint32_t src, uint32_t dst, uint8_t protocol = 17) {
    Datagram sent;
    sent.srcIp = src;
    sent.dstIp = dst;
    sent.protocol = protocol;
    sent.payload = Udp(src, dst, 1024, 53, Pattern(20));
    const host::Frame frame = Build(sent);
    // The 14 bytes skipped are the Ethernet header. The 28 kept are the 20-byte IP header, which
    // has no options, and the first eight bytes of its payload, here the UDP header.
    return Bytes(frame.begin() + 14, frame.begin() + 14 + 28);
  }
  // A child that takes one protocol from the wire. ICMP errors about that protocol reach it only
  // with icmpErrors set, whatever ConfigFor chose.
  EFI_IP4_PROTOCOL *Listener(uint8_t protocol, bool icmpErrors = false) {
    EFI_IP4_PROTOCOL *ip4 = NewChild();
    EFI_IP4_CONFIG_DATA config = ConfigFor(protocol);
    config.AcceptIcmpErrors = icmpErrors;
    EXPECT_EQ(ip4->Configure(ip4, &config), EFI_SUCCESS);
    return ip4;
  }
};

TEST_P(Ip4IcmpTest, EchoRequestsAreAnsweredFromTheInterfaceAddress) {
  // This child is here only for its membership: the service then takes datagrams to 239.1.1.1. It
  // listens for UDP, so it has no part in the echoes.
  EFI_IP4_PROTOCOL *member = Listener(17);
  EFI_IPv4_ADDRESS group = Addr(Ip(239, 1, 1, 1));
  ASSERT_EQ(member->Groups(member, TRUE, &group), EFI_SUCCESS);
  // Discards the report that the join sent, so that the first case sees its own reply alone.
  Sent();

  struct Case {
    const char *name;
    uint32_t dst;
    host::MacAddress mac;
    uint8_t code;
    size_t size;
  } cases[] = {
      {"to the station", kStation, nettest::kNicMac, 0, 56},
      {"with code 3", kStation, nettest::kNicMac, 3, 56},
      {"to the subnet broadcast", Ip(192, 0, 2, 255), host::kBroadcastMac, 0, 56},
      {"to the limited broadcast", IP4_LIMITED_BROADCAST, host::kBroadcastMac, 0, 56},
      {"to a joined group", Ip(239, 1, 1, 1), {0x01, 0x00, 0x5e, 0x01, 0x01, 0x01}, 0, 56},
      {"of 4000 bytes", kStation, nettest::kNicMac, 0, 4000},
  };
  // Serves as the echo sequence, the seed of the pattern and the IP identification of the
  // fragments, so a late reply to one case cannot pass for the next one's.
  uint16_t sequence = 1;
  for (const Case &c : cases) {
    Bytes request = IcmpEcho(8, 0x77, sequence, Pattern(c.size, uint8_t(sequence)));
    request[1] = c.code;
    // The code was changed after IcmpEcho had filled in the checksum, so it has to be computed
    // again or the request would be dropped.
    FillChecksum(request);
    const Datagram whole = IcmpFrom(kPeer, c.dst, request);
    // 1480 bytes are what a 1500-byte link leaves after a 20-byte IP header.
    if (request.size() <= 1480) {
      Datagram d = whole;
      d.dst = c.mac;
      Inject(d);
    } else {
      // The 4000-byte echo makes a message of 4008 bytes with its ICMP header, hence fragments at
      // 0, 1480 and 2960. The last holds 1048 bytes and is the one with mf clear, as 2960 + 1480
      // is past the end.
      for (size_t offset = 0; offset < request.size(); offset += 1480) {
        Datagram f = whole;
        f.dst = c.mac;
        f.id = sequence;
        f.offset = uint16_t(offset);
        f.mf = offset + 1480 < request.size();
        f.payload.assign(request.begin() + long(offset), request.begin() + long(std::min(offset + 1480, request.size())));
        Inject(f);
      }
    }
    Run(20 * 100000);
    const std::vector<Seen> sent = Sent();
    ASSERT_FALSE(sent.empty()) << c.name;
    // The reply to the large request is itself fragmented, so the payload is compared only after
    // it has been put together. The header checks below look at the first fragment.
    const std::optional<Bytes> reply = Reassemble(sent);
    ASSERT_TRUE(reply.has_value()) << c.name;
    // The source has to be the interface address even where the request went to a broadcast or a
    // group, since neither may be a source.
    EXPECT_EQ(sent[0].srcIp, kStation) << c.name;
    EXPECT_EQ(sent[0].dstIp, kPeer) << c.name;
    EXPECT_EQ(sent[0].dst, nettest::kPeerMac) << c.name;
    EXPECT_EQ(sent[0].protocol, 1) << c.name;
    EXPECT_EQ(sent[0].ttl, 64) << c.name;
    // A reply is the request with type 0 and a new checksum. Everything else comes back unchanged,
    // the code 3 of the second case included.
    Bytes expected = request;
    expected[0] = 0;
    FillChecksum(expected);
    EXPECT_EQ(*reply, expected) << c.name;
    ++sequence;
  }
  // A request with no checksum (field 0) is taken unverified.
  Bytes unchecked = IcmpEcho(8, 1, 1, Pattern(8));
  unchecked[2] = unchecked[3] = 0;
  Inject(IcmpFrom(kPeer, kStation, unchecked));
  Run(20 * 100000);
  EXPECT_EQ(Sent().size(), 1u);
  // The counters run through the whole test, so this covers each request above as well as the
  // unchecked one.
  EXPECT_EQ(DroppedTotal(), 0u);
}

TEST_P(Ip4IcmpTest, NoReplyGoesToASourceThatIsNoHost) {
  struct Case {
    const char *name;
    uint32_t src;
    NET_DROP_REASON reason;
  } cases[] = {
      {"zero", 0, NET_DROP_REASON::BadSource},
      {"a group", Ip(224, 0, 0, 9), NET_DROP_REASON::BadSource},
      {"the limited broadcast", IP4_LIMITED_BROADCAST, NET_DROP_REASON::BadSource},
      {"class E", Ip(240, 0, 0, 1), NET_DROP_REASON::BadSource},
      {"our subnet broadcast", Ip(192, 0, 2, 255), NET_DROP_REASON::NotForUs},
  };
  for (const Case &c : cases) {
    // Four cases share the BadSource counter, so each one checks the increase and not the total.
    // The subnet broadcast has a reason of its own: unlike the others it can be recognised only
    // with the interface's mask.
    const UINT32 before = Dropped(c.reason);
    Inject(IcmpFrom(c.src, kStation, IcmpEcho(8, 1, 1, Pattern(16))));
    Run(20 * 100000);
    EXPECT_TRUE(Sent().empty()) << c.name;
    EXPECT_EQ(Dropped(c.reason), before + 1) << c.name;
  }
}

TEST_P(Ip4IcmpTest, MalformedAndUnknownMessagesAreDroppedWithTheirReason) {
  // A child that takes ICMP, so that its empty queue at the end proves the dropped messages were
  // not delivered as well.
  EFI_IP4_PROTOCOL *icmp = Listener(1);
  Bytes badSum = IcmpEcho(8, 1, 1, Pattern(16));
  // Flips a byte of the identifier after the checksum was made; the length and the type stay good,
  // which leaves the checksum as the only fault.
  badSum[5] ^= 0xFF;
  // Eight bytes of ICMP header and 28 quoted ones. The last case takes 19 of the quoted bytes and
  // lets Icmp make a fresh header and checksum: 27 bytes, one short of a header and a whole quoted
  // IP header, with nothing else wrong.
  const Bytes unreachable = Icmp(3, 3, 0, Quoted(kStation, kPeer));
  struct Case {
    const char *name;
    Bytes message;
    NET_DROP_REASON reason;
  } cases[] = {
      {"three bytes", {8, 0, 0}, NET_DROP_REASON::Truncated},
      {"a bad checksum", badSum, NET_DROP_REASON::BadChecksum},
      {"type 1", Icmp(1, 0, 0, Pattern(8)), NET_DROP_REASON::UnknownType},
      {"type 14, a timestamp reply", Icmp(14, 0, 0, Pattern(12)), NET_DROP_REASON::UnknownType},
      {"type 200", Icmp(200, 0, 0, Pattern(8)), NET_DROP_REASON::UnknownType},
      {"an echo request of 7 bytes, unchecked", {8, 0, 0, 0, 0, 1, 0}, NET_DROP_REASON::Truncated},
      {"a destination unreachable of 27 bytes", Icmp(3, 3, 0, Bytes(unreachable.begin() + 8, unreachable.begin() + 27)),
       NET_DROP_REASON::Truncated},
  };
  for (const Case &c : cases) {
    const UINT32 before = Dropped(c.reason);
    Inject(IcmpFrom(kPeer, kStation, c.message));
    Run(20 * 100000);
    EXPECT_TRUE(Sent().empty()) << c.name;
    EXPECT_EQ(Dropped(c.reason), before + 1) << c.name;
  }
  EXPECT_TRUE(Queued(InstanceOf(icmp)).empty());
}

TEST_P(Ip4IcmpTest, QueriesAndErrorsReachTheChildrenThatTakeThem) {
  // Four children that differ in protocol or in AcceptIcmpErrors. The quoted datagram is UDP, so
  // of the three that do not listen for ICMP only the one with protocol 17 and errors accepted may
  // get the unreachable message.
  EFI_IP4_PROTOCOL *icmp = Listener(1);
  EFI_IP4_PROTOCOL *udp = Listener(17, true);
  EFI_IP4_PROTOCOL *deaf = Listener(17);
  EFI_IP4_PROTOCOL *tcp = Listener(6, true);

  const Bytes timestamp = Icmp(13, 0, 0x00010001, Bytes(12, 0));
  const Bytes reply = IcmpEcho(0, 9, 9, Pattern(8));
  const Bytes unreachable = Icmp(3, 3, 0, Quoted(kStation, kPeer));
  Inject(IcmpFrom(kPeer, kStation, timestamp));
  Inject(IcmpFrom(kPeer, kStation, reply));
  Inject(IcmpFrom(kPeer, kStation, unreachable));
  const std::vector<Bytes> toIcmp = Queued(InstanceOf(icmp));
  ASSERT_EQ(toIcmp.size(), 3u) << "an ICMP child reads every message, errors too";
  EXPECT_EQ(toIcmp[0], timestamp);
  EXPECT_EQ(toIcmp[1], reply);
  ASSERT_EQ(Queued(InstanceOf(udp)).size(), 1u) << "the error about UDP";
  EXPECT_TRUE(Queued(InstanceOf(deaf)).empty()) << "it takes no errors";
  EXPECT_TRUE(Queued(InstanceOf(tcp)).empty()) << "the error is about another protocol";

  // Queued only looked: the error counted above is still there for Receive to take.
  RxToken error;
  ASSERT_EQ(udp->Receive(udp, error.Token()), EFI_SUCCESS);
  // The status marks the data as an error, while the data itself is the entire ICMP message with
  // its quoted header.
  EXPECT_EQ(error.token.Status, EFI_ICMP_ERROR);
  EXPECT_EQ(error.Data(), unreachable);
  error.Recycle();
}

TEST_P(Ip4IcmpTest, AChildPingsAndHearsTheReply) {
  EFI_IP4_PROTOCOL *ping = Listener(1);
  RxToken rx;
  // The receive is posted before the ping goes out, so the reply completes this token during
  // Inject; no time has to pass before it is checked.
  ASSERT_EQ(ping->Receive(ping, rx.Token()), EFI_SUCCESS);
  TxToken request(kPeer, IcmpEcho(8, 0x99, 1, Pattern(32)));
  ASSERT_EQ(ping->Transmit(ping, request.Token()), EFI_SUCCESS);
  Run(20 * 100000);
  ASSERT_EQ(request.token.Status, EFI_SUCCESS);
  const std::vector<Seen> sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].protocol, 1);
  EXPECT_EQ(sent[0].payload, request.Data());
  const Bytes reply = IcmpEcho(0, 0x99, 1, Pattern(32));
  Inject(IcmpFrom(kPeer, kStation, reply));
  ASSERT_EQ(rx.done.notified, 1);
  EXPECT_EQ(rx.token.Status, EFI_SUCCESS);
  EXPECT_EQ(rx.Data(), reply);
  rx.Recycle();
}

class Ip4RedirectTest : public Ip4IcmpTest {
 protected:
  void SetUp() override {
    Ip4IcmpTest::SetUp();
    arpAnswers.push_back({kRouter2, nettest::kOtherMac});
    // After a redirect the frames go to kOtherMac. Without promiscuous mode the peer's NIC would
    // not pick them up and SendToRemote would see nothing.
    peer->SetPromiscuous(true);
    child = NewChild();
    EFI_IP4_CONFIG_DATA config = StaticConfig(17, kStation);
    ASSERT_EQ(child->Configure(child, &config), EFI_SUCCESS);
    // Address and mask of zero make a default route through the peer, which is how the child
    // reaches kRemote.
    EFI_IPv4_ADDRESS any = Addr(0), router = Addr(kPeer);
    ASSERT_EQ(child->Routes(child, FALSE, &any, &any, &router), EFI_SUCCESS);
    // The pair (kRemote, kStation) is cached with the peer as its next hop.
    EXPECT_EQ(SendToRemote(), nettest::kPeerMac);
  }
  // Sends one datagram and returns the MAC it went to. Anything other than exactly one sent
  // datagram gives the zero MAC, which matches neither router, so the caller's comparison fails.
  host::MacAddress SendToRemote() {
    TxToken t(kRemote, Pattern(16));
    EXPECT_EQ(child->Transmit(child, t.Token()), EFI_SUCCESS);
    Run(20 * 100000);
    EXPECT_EQ(t.token.Status, EFI_SUCCESS);
    const std::vector<Seen> sent = Sent();
    return sent.size() == 1 ? sent[0].dst : host::MacAddress{};
  }
  // Reads the next hop cached for the pair. The find takes a reference, so the gateway is copied
  // out before the item is released; 0 stands for no entry and equals neither router's address.
  uint32_t CachedGateway() {
    IP4_ROUTE_CACHE_ITEM *item = Ip4RouteCacheFind(InstanceOf(child)->RouteSet, kRemote, kStation);
    if (item == nullptr) return 0;
    const uint32_t gateway = item->Gateway;
    Ip4RouteCacheItemRelease(item);
    return gateway;
  }
  EFI_IP4_PROTOCOL *child = nullptr;
};

TEST_P(Ip4RedirectTest, ARedirectFromTheNextHopMovesTheCachedRoute) {
  // The sender is the route's present next hop, the new gateway is on the subnet and the quoted
  // datagram is the cached pair: all three are needed for the route to move.
  Inject(IcmpFrom(kPeer, kStation, Icmp(5, 1, kRouter2, Quoted(kStation, kRemote))));
  EXPECT_EQ(CachedGateway(), kRouter2);
  EXPECT_EQ(SendToRemote(), nettest::kOtherMac);
  EXPECT_EQ(DroppedTotal(), 0u);
}

// Each case spoils one part of the redirect that works above. The last has 12 quoted bytes that
// begin like an IPv4 header, 0x45, but are too few to be one.
TEST_P(Ip4RedirectTest, RedirectsThatMustNotMoveTheRouteChangeNothing) {
  struct Case {
    const char *name;
    uint32_t from;
    Bytes message;
    NET_DROP_REASON reason;
  } cases[] = {
      {"a new gateway off the subnet", kPeer, Icmp(5, 1, Ip(198, 51, 100, 1), Quoted(kStation, kRemote)),
       NET_DROP_REASON::BadRedirect},
      {"about a datagram we did not send", kPeer, Icmp(5, 1, kRouter2, Quoted(Ip(192, 0, 2, 99), kRemote)),
       NET_DROP_REASON::BadRedirect},
      {"from a router that is not the next hop", Ip(192, 0, 2, 20), Icmp(5, 1, kRouter2, Quoted(kStation, kRemote)),
       NET_DROP_REASON::StaleRedirect},
      {"for a destination not cached", kPeer, Icmp(5, 1, kRouter2, Quoted(kStation, Ip(198, 51, 100, 99))),
       NET_DROP_REASON::StaleRedirect},
      {"without the quoted header", kPeer, Icmp(5, 1, kRouter2, Bytes(12, 0x45)), NET_DROP_REASON::Truncated},
  };
  for (const Case &c : cases) {
    const UINT32 before = Dropped(c.reason);
    Inject(IcmpFrom(c.from, kStation, c.message));
    EXPECT_EQ(Dropped(c.reason), before + 1) << c.name;
    // Checked after each case, so a route that moved is reported under the name of the message
    // that moved it.
    EXPECT_EQ(CachedGateway(), kPeer) << c.name;
  }
  EXPECT_EQ(SendToRemote(), nettest::kPeerMac);
}

INSTANTIATE_TEST_SUITE_P(, Ip4IcmpTest, NET_FIRMWARES, nettest::NetFirmwareName);
// The derived fixture is a test suite of its own and does not inherit the instantiation above;
// without this line its tests would have no parameter to run with.
INSTANTIATE_TEST_SUITE_P(, Ip4RedirectTest, NET_FIRMWARES, nettest::NetFirmwareName);

}  // namespace
}  // namespace ip4test
