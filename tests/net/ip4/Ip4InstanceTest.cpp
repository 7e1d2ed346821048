// The configuration half of a child through its EFI_IP4_PROTOCOL: which station addresses
// it takes, interfaces shared by address, reconfiguration, the default address before and
// after it is known, groups, routes, mode data, failed allocations, and Configure(NULL) and
// destruction while datagrams and tokens are out.
#include "net/ip4/Ip4Icmp.h"
#include "net/ip4/Ip4Instance.h"
#include "tests/net/ip4/Ip4ChildFixture.h"
#include "tests/net/ip4/Ip4Dhcp4Double.h"

namespace ip4test {
namespace {

// Works each child through its protocol functions and checks both the returned status and the
// instance behind it, reached with InstanceOf. A test makes a child with NewChild, configures it
// with a static or the default address, then sends, receives or reads mode data. Transmitted
// frames show up in Sent once Run has moved the clock on, while received ones come in through
// Inject. Addresses cross the protocol in network order, so they go in through Addr and are read
// back through HostOrder. Tests that use the default address call SetAddress first, except the one
// about waiting for it.
class Ip4InstanceTest : public nettest::OverNetFirmware<Ip4ChildTest> {
 protected:
  // Counts by walking the service's list, which includes the primary interface. The count is
  // therefore 1 when no child has an interface of its own.
  size_t Interfaces() const {
    size_t n = 0;
    for (IP4_LINK_IF *interface : IP4_INTERFACES(Service())) {
      (void)interface;
      ++n;
    }
    return n;
  }
  Datagram UdpTo(uint32_t dst, const Bytes &data) {
    Datagram d;
    d.srcIp = kPeer;
    d.dstIp = dst;
    d.payload = Udp(kPeer, dst, 7, 9, data);
    return d;
  }
};

TEST_P(Ip4InstanceTest, WhichStaticAddressesAChildTakes) {
  struct Case {
    const char *name;
    uint32_t address, mask;
    EFI_STATUS expected;
  } cases[] = {
      {"host part zero", Ip(192, 168, 1, 0), Ip(255, 255, 255, 0), EFI_INVALID_PARAMETER},
      {"host part all ones", Ip(192, 168, 1, 255), Ip(255, 255, 255, 0), EFI_INVALID_PARAMETER},
      {"host part all ones in a /16", Ip(10, 1, 255, 255), Ip(255, 255, 0, 0), EFI_INVALID_PARAMETER},
      {"class D", Ip(224, 0, 0, 1), Ip(255, 255, 255, 0), EFI_INVALID_PARAMETER},
      {"class E", Ip(240, 0, 0, 1), Ip(255, 255, 255, 0), EFI_INVALID_PARAMETER},
      {"mask not contiguous", Ip(192, 0, 2, 5), Ip(255, 0, 255, 0), EFI_INVALID_PARAMETER},
      {"an address without a mask", Ip(10, 0, 0, 1), 0, EFI_INVALID_PARAMETER},
      {"zero with mask zero", 0, 0, EFI_SUCCESS},
      {"a host of a /24", Ip(192, 0, 2, 5), Ip(255, 255, 255, 0), EFI_SUCCESS},
      {"a host of a /16", Ip(198, 51, 7, 255), Ip(255, 255, 0, 0), EFI_SUCCESS},
  };
  // Each case gets a fresh child, because one that was configured by an earlier case would refuse
  // a different address for that reason alone.
  for (const Case &c : cases) {
    EFI_IP4_PROTOCOL *ip4 = NewChild();
    EFI_IP4_CONFIG_DATA config = StaticConfig(17, c.address, c.mask);
    EXPECT_EQ(ip4->Configure(ip4, &config), c.expected) << c.name;
    // A refused configuration must leave the child unconfigured, not half way.
    EXPECT_EQ(InstanceOf(ip4)->Phase, c.expected == EFI_SUCCESS ? Ip4InstanceConfigured : Ip4InstanceUnconfigured)
        << c.name;
  }
  // With no child to go through, the function is taken from the protocol template to pass a null
  // instance.
  EXPECT_EQ(gIp4InstanceProtocol.Configure(nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST_P(Ip4InstanceTest, ChildrenWithOneAddressShareAnInterface) {
  EFI_HANDLE ha = nullptr, hb = nullptr, hc = nullptr;
  EFI_IP4_PROTOCOL *a = NewChild(&ha), *b = NewChild(&hb), *c = NewChild(&hc);
  EFI_IP4_CONFIG_DATA same = StaticConfig(17, kStation);
  EFI_IP4_CONFIG_DATA other = StaticConfig(17, Ip(192, 0, 2, 50));
  ASSERT_EQ(a->Configure(a, &same), EFI_SUCCESS);
  ASSERT_EQ(b->Configure(b, &same), EFI_SUCCESS);
  ASSERT_EQ(c->Configure(c, &other), EFI_SUCCESS);
  EXPECT_EQ(InstanceOf(a)->BoundInterface, InstanceOf(b)->BoundInterface);
  EXPECT_NE(InstanceOf(a)->BoundInterface, InstanceOf(c)->BoundInterface);
  // One reference each for the first two children; the third has an interface to itself.
  EXPECT_EQ(InstanceOf(a)->BoundInterface->RefCnt, 2);
  EXPECT_EQ(Interfaces(), 3u) << "the primary and one per address";

  // The interface goes with its last child.
  EXPECT_EQ(a->Configure(a, nullptr), EFI_SUCCESS);
  // Still three, since the second child keeps the shared interface alive.
  EXPECT_EQ(Interfaces(), 3u);
  // These two are destroyed without Configure(NULL) first, so destruction has to let go of the
  // interface by itself. Only the primary is left.
  EXPECT_EQ(DestroyChild(gEfiIp4ServiceBindingProtocolGuid, hb), EFI_SUCCESS);
  EXPECT_EQ(DestroyChild(gEfiIp4ServiceBindingProtocolGuid, hc), EFI_SUCCESS);
  EXPECT_EQ(Interfaces(), 1u);
}

TEST_P(Ip4InstanceTest, AConfiguredChildTakesNewFiltersButNotANewAddress) {
  EFI_IP4_PROTOCOL *ip4 = NewChild();
  EFI_IP4_CONFIG_DATA config = StaticConfig(17, kStation);
  ASSERT_EQ(ip4->Configure(ip4, &config), EFI_SUCCESS);
  // Left waiting on purpose, to show what a change of filters does to receives that are already
  // posted.
  RxToken pending;
  ASSERT_EQ(ip4->Receive(ip4, pending.Token()), EFI_SUCCESS);

  EFI_IP4_CONFIG_DATA filters = config;
  filters.AcceptBroadcast = TRUE;
  // Also serves as a marker: the refused configurations below all carry 17, so a 6 that survives
  // them proves nothing was written.
  filters.DefaultProtocol = 6;
  EXPECT_EQ(ip4->Configure(ip4, &filters), EFI_SUCCESS);
  // Taking new filters ends the receives posted under the old ones. The consumer sees EFI_ABORTED
  // and has to post again.
  EXPECT_EQ(pending.done.notified, 1);
  EXPECT_EQ(pending.token.Status, EFI_ABORTED);
  EXPECT_EQ(InstanceOf(ip4)->ConfigData.DefaultProtocol, 6);

  EFI_IP4_CONFIG_DATA moved = StaticConfig(17, Ip(192, 0, 2, 60));
  EXPECT_EQ(ip4->Configure(ip4, &moved), EFI_ALREADY_STARTED);
  // The same address with another mask counts as a move as well, and so does switching to the
  // default address below.
  EFI_IP4_CONFIG_DATA remasked = StaticConfig(17, kStation, Ip(255, 255, 0, 0));
  EXPECT_EQ(ip4->Configure(ip4, &remasked), EFI_ALREADY_STARTED);
  EFI_IP4_CONFIG_DATA automatic = ConfigFor(17);
  EXPECT_EQ(ip4->Configure(ip4, &automatic), EFI_ALREADY_STARTED);
  EXPECT_EQ(InstanceOf(ip4)->ConfigData.DefaultProtocol, 6) << "refusals change nothing";

  // After Configure(NULL), anything goes.
  EXPECT_EQ(ip4->Configure(ip4, nullptr), EFI_SUCCESS);
  EXPECT_EQ(ip4->Configure(ip4, &moved), EFI_SUCCESS);
}

TEST_P(Ip4InstanceTest, TheDefaultAddressBeforeAndAfterItIsKnown) {
  // The platform's DHCP, which has not answered yet.
  Dhcp4Double dhcp;
  ASSERT_EQ(dhcp.Install(Nic()), EFI_SUCCESS);
  EFI_IP4_PROTOCOL *ip4 = NewChild();
  EFI_IP4_CONFIG_DATA config = ConfigFor(17);
  // EFI_NO_MAPPING is not a refusal here. The child is started and waits for the address, which is
  // why mode data reports it started but not configured.
  EXPECT_EQ(ip4->Configure(ip4, &config), EFI_NO_MAPPING);
  EFI_IP4_MODE_DATA mode = {};
  ASSERT_EQ(ip4->GetModeData(ip4, &mode, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(mode.IsStarted);
  EXPECT_FALSE(mode.IsConfigured);
  EXPECT_NE(Service()->LinkUpEvent, nullptr) << "the search for an address restarts with the link";

  TxToken tx(kPeer, Pattern(10));
  // The token is turned down without being kept, so the same one can be sent once the address is
  // there.
  EXPECT_EQ(ip4->Transmit(ip4, tx.Token()), EFI_NO_MAPPING);
  EFI_IPv4_ADDRESS group = Addr(Ip(239, 1, 1, 1));
  EXPECT_EQ(ip4->Groups(ip4, TRUE, &group), EFI_NO_MAPPING);
  EFI_IPv4_ADDRESS zero = Addr(0);
  EXPECT_EQ(ip4->Routes(ip4, FALSE, &zero, &zero, &zero), EFI_NO_MAPPING);
  EXPECT_EQ(ip4->Cancel(ip4, nullptr), EFI_NO_MAPPING);
  EXPECT_EQ(ip4->Configure(ip4, &config), EFI_NO_MAPPING) << "reconfiguring waits for the address as well";

  // The address arrives: the child works without another Configure.
  dhcp.lease = {kStation, kMask, kPeer};
  ASSERT_TRUE(dhcp.Complete());
  // 100000 units of 100 ns are 10 ms, time for the new address to reach the child.
  Run(100000);
  ASSERT_EQ(ip4->GetModeData(ip4, &mode, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(mode.IsConfigured);
  EXPECT_EQ(HostOrder(mode.ConfigData.StationAddress), kStation);
  EXPECT_EQ(HostOrder(mode.ConfigData.SubnetMask), kMask);
  ASSERT_EQ(ip4->Transmit(ip4, tx.Token()), EFI_SUCCESS);
  Run(20 * 100000);
  EXPECT_EQ(tx.done.notified, 1);
  EXPECT_EQ(tx.token.Status, EFI_SUCCESS);
  const std::vector<Seen> sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].srcIp, kStation);
  EXPECT_EQ(sent[0].payload, tx.Data());
}

TEST_P(Ip4InstanceTest, GroupsJoinedAndLeft) {
  // Gives the service its address up front, so that Configure with the default address succeeds at
  // once instead of returning EFI_NO_MAPPING.
  SetAddress();
  EFI_IP4_PROTOCOL *ip4 = NewChild();
  EFI_IPv4_ADDRESS group = Addr(Ip(239, 1, 1, 1)), second = Addr(Ip(239, 2, 2, 2));
  EFI_IPv4_ADDRESS unicast = Addr(kPeer);
  EXPECT_EQ(ip4->Groups(ip4, TRUE, &group), EFI_NOT_STARTED);
  EFI_IP4_CONFIG_DATA config = ConfigFor(17);
  ASSERT_EQ(ip4->Configure(ip4, &config), EFI_SUCCESS);

  // A null address means all groups and is valid only for leaving. Leaving all succeeds even with
  // none joined, while leaving one named group that was not joined is EFI_NOT_FOUND.
  EXPECT_EQ(ip4->Groups(ip4, FALSE, nullptr), EFI_SUCCESS) << "nothing to leave";
  EXPECT_EQ(ip4->Groups(ip4, FALSE, &group), EFI_NOT_FOUND);
  EXPECT_EQ(ip4->Groups(ip4, TRUE, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ip4->Groups(ip4, TRUE, &unicast), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ip4->Groups(ip4, FALSE, &unicast), EFI_INVALID_PARAMETER);
  ASSERT_EQ(ip4->Groups(ip4, TRUE, &group), EFI_SUCCESS);
  EXPECT_EQ(ip4->Groups(ip4, TRUE, &group), EFI_ALREADY_STARTED);
  ASSERT_EQ(ip4->Groups(ip4, TRUE, &second), EFI_SUCCESS);

  EFI_IP4_MODE_DATA mode = {};
  ASSERT_EQ(ip4->GetModeData(ip4, &mode, nullptr, nullptr), EFI_SUCCESS);
  ASSERT_EQ(mode.GroupCount, 2u);
  // The table keeps the order of joining. When the first group is left, the second moves up to
  // index 0.
  EXPECT_EQ(HostOrder(mode.GroupTable[0]), Ip(239, 1, 1, 1));
  EXPECT_EQ(HostOrder(mode.GroupTable[1]), Ip(239, 2, 2, 2));

  ASSERT_EQ(ip4->Groups(ip4, FALSE, &group), EFI_SUCCESS);
  ASSERT_EQ(ip4->GetModeData(ip4, &mode, nullptr, nullptr), EFI_SUCCESS);
  ASSERT_EQ(mode.GroupCount, 1u);
  EXPECT_EQ(HostOrder(mode.GroupTable[0]), Ip(239, 2, 2, 2));
  EXPECT_EQ(ip4->Groups(ip4, FALSE, nullptr), EFI_SUCCESS);
  // Leaving the last group also drops the table: the pointer is null and the count zero, as before
  // the first join.
  EXPECT_EQ(InstanceOf(ip4)->JoinedGroups, nullptr);
  EXPECT_EQ(InstanceOf(ip4)->JoinedGroupCount, 0u);
}

TEST_P(Ip4InstanceTest, RoutesAreCheckedAndSteerTheChildsDatagrams) {
  EFI_IP4_PROTOCOL *ip4 = NewChild();
  EFI_IP4_CONFIG_DATA config = StaticConfig(17, kStation);
  ASSERT_EQ(ip4->Configure(ip4, &config), EFI_SUCCESS);
  EFI_IPv4_ADDRESS any = Addr(0), net = Addr(Ip(198, 51, 100, 0)), mask = Addr(Ip(255, 255, 255, 0));
  EFI_IPv4_ADDRESS router = Addr(kPeer), holed = Addr(Ip(255, 0, 255, 0));
  EFI_IPv4_ADDRESS outside = Addr(Ip(198, 51, 100, 1)), broadcast = Addr(Ip(192, 0, 2, 255));
  EXPECT_EQ(ip4->Routes(ip4, FALSE, &net, &holed, &router), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ip4->Routes(ip4, FALSE, &net, &mask, &outside), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ip4->Routes(ip4, FALSE, &net, &mask, &broadcast), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ip4->Routes(ip4, FALSE, nullptr, &mask, &router), EFI_INVALID_PARAMETER);
  // TRUE deletes and FALSE adds. The route is not there yet, so there is nothing to delete.
  EXPECT_EQ(ip4->Routes(ip4, TRUE, &net, &mask, &router), EFI_NOT_FOUND);

  // Without a route the remote network is out of reach; with one it goes through the peer.
  TxToken lost(kRemote, Pattern(8));
  EXPECT_EQ(ip4->Transmit(ip4, lost.Token()), EFI_NOT_FOUND);
  // A send refused by the return value does not signal its token as well, so the caller hears of
  // the failure once.
  EXPECT_EQ(lost.done.notified, 0);
  ASSERT_EQ(ip4->Routes(ip4, FALSE, &net, &mask, &router), EFI_SUCCESS);
  // Adding the same route twice is refused, not counted, so the single delete below is enough to
  // remove it.
  EXPECT_EQ(ip4->Routes(ip4, FALSE, &net, &mask, &router), EFI_ACCESS_DENIED);
  TxToken routed(kRemote, Pattern(8));
  ASSERT_EQ(ip4->Transmit(ip4, routed.Token()), EFI_SUCCESS);
  Run(20 * 100000);
  const std::vector<Seen> sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  // The IP destination stays the remote host while the frame is addressed to the peer's MAC, which
  // is what sending through a gateway means.
  EXPECT_EQ(sent[0].dstIp, kRemote);
  EXPECT_EQ(sent[0].dst, nettest::kPeerMac);
  EXPECT_EQ(ip4->Routes(ip4, TRUE, &net, &mask, &router), EFI_SUCCESS);
  EXPECT_EQ(ip4->Routes(ip4, FALSE, &any, &any, &router), EFI_SUCCESS) << "a default route";
}

TEST_P(Ip4InstanceTest, ModeDataListsIcmpTypesAndRoutesLongestPrefixFirst) {
  SetAddress();  // the service's routes: 192.0.2.0/24 on link and a default through the peer
  EFI_IP4_PROTOCOL *ip4 = NewChild();
  EFI_IP4_CONFIG_DATA config = ConfigFor(17);
  ASSERT_EQ(ip4->Configure(ip4, &config), EFI_SUCCESS);
  // The second route covers the same /24 as the service's own on-link route, so the order of equal
  // prefixes can be seen.
  EFI_IPv4_ADDRESS net = Addr(Ip(198, 51, 100, 0)), wide = Addr(Ip(192, 0, 2, 0));
  EFI_IPv4_ADDRESS m24 = Addr(Ip(255, 255, 255, 0)), router = Addr(Ip(192, 0, 2, 20));
  ASSERT_EQ(ip4->Routes(ip4, FALSE, &net, &m24, &router), EFI_SUCCESS);
  ASSERT_EQ(ip4->Routes(ip4, FALSE, &wide, &m24, &router), EFI_SUCCESS);

  EFI_IP4_MODE_DATA mode = {};
  EFI_MANAGED_NETWORK_CONFIG_DATA mnp = {};
  EFI_SIMPLE_NETWORK_MODE snp = {};
  ASSERT_EQ(ip4->GetModeData(ip4, &mode, &mnp, &snp), EFI_SUCCESS);
  // The 1500 bytes of an Ethernet payload less 20 of IP header.
  EXPECT_EQ(mode.MaxPacketSize, 1480u);
  EXPECT_EQ(mnp.ProtocolTypeFilter, 0x0800);
  EXPECT_EQ(snp.HwAddressSize, 6u);
  ASSERT_EQ(mode.IcmpTypeCount, 23u);
  EXPECT_EQ(mode.IcmpTypeList[0].Type, 0);
  EXPECT_EQ(mode.IcmpTypeList[13].Type, 3);
  EXPECT_EQ(mode.IcmpTypeList[13].Code, 12);
  EXPECT_EQ(mode.IcmpTypeList[22].Type, 12);

  // Longer prefixes come first. Among the three /24 routes the child's own precede the service's,
  // and of the child's two the one added last leads. The default route, with mask zero, ends the
  // table. A gateway of zero marks a subnet reached directly.
  struct Row {
    uint32_t subnet, mask, gateway;
  } expected[] = {
      {Ip(192, 0, 2, 0), Ip(255, 255, 255, 0), Ip(192, 0, 2, 20)},  // the child's, newest first
      {Ip(198, 51, 100, 0), Ip(255, 255, 255, 0), Ip(192, 0, 2, 20)},
      {Ip(192, 0, 2, 0), Ip(255, 255, 255, 0), 0},  // the service's
      {0, 0, kPeer},
  };
  ASSERT_EQ(mode.RouteCount, std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(HostOrder(mode.RouteTable[i].SubnetAddress), expected[i].subnet) << i;
    EXPECT_EQ(HostOrder(mode.RouteTable[i].SubnetMask), expected[i].mask) << i;
    EXPECT_EQ(HostOrder(mode.RouteTable[i].GatewayAddress), expected[i].gateway) << i;
  }
  // Every output is optional, so asking for nothing still succeeds; only a missing instance is an
  // error.
  EXPECT_EQ(ip4->GetModeData(ip4, nullptr, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(gIp4InstanceProtocol.GetModeData(nullptr, &mode, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST_P(Ip4InstanceTest, AChildForDhcpSendsAndHearsBroadcastsFromZero) {
  EFI_IP4_PROTOCOL *ip4 = NewChild();
  // Zero address and zero mask given as static values, not as the default address: the child is
  // configured at once and does not wait for a lease.
  EFI_IP4_CONFIG_DATA config = StaticConfig(17, 0, 0);
  config.AcceptBroadcast = TRUE;
  ASSERT_EQ(ip4->Configure(ip4, &config), EFI_SUCCESS);
  EFI_IP4_MODE_DATA mode = {};
  ASSERT_EQ(ip4->GetModeData(ip4, &mode, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(mode.IsConfigured);
  EXPECT_EQ(HostOrder(mode.ConfigData.StationAddress), 0u);

  // A broadcast needs no address resolution, so it can leave from an interface that has no
  // address. Ports 68 and 67 are those of a DHCP client and server.
  TxToken discover(IP4_LIMITED_BROADCAST, Udp(0, IP4_LIMITED_BROADCAST, 68, 67, Pattern(300)));
  ASSERT_EQ(ip4->Transmit(ip4, discover.Token()), EFI_SUCCESS);
  Run(20 * 100000);
  EXPECT_EQ(discover.token.Status, EFI_SUCCESS);
  std::vector<Seen> sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].srcIp, 0u);
  EXPECT_EQ(sent[0].dstIp, IP4_LIMITED_BROADCAST);
  EXPECT_EQ(sent[0].dst, host::kBroadcastMac);

  // The server's answer to the limited broadcast, and one to the address it offers.
  RxToken offer;
  ASSERT_EQ(ip4->Receive(ip4, offer.Token()), EFI_SUCCESS);
  Datagram answer = UdpTo(IP4_LIMITED_BROADCAST, Pattern(300, 1));
  // The frame has to be a broadcast on the link as well, matching the IP destination.
  answer.dst = host::kBroadcastMac;
  Inject(answer);
  ASSERT_EQ(offer.done.notified, 1);
  EXPECT_EQ(offer.token.Status, EFI_SUCCESS);
  EXPECT_EQ(offer.Data(), answer.payload);
  offer.Recycle();

  // Unicast needs ARP, which an interface without an address does not have.
  TxToken request(kPeer, Pattern(20));
  // Refused at once rather than queued, so the token is not signalled.
  EXPECT_EQ(ip4->Transmit(ip4, request.Token()), EFI_NO_MAPPING);
  EXPECT_EQ(request.done.notified, 0);
}

TEST_P(Ip4InstanceTest, EveryFailedAllocationOfConfigureLeavesTheChildAsItWas) {
  SetAddress();
  // The two ways to get an interface: a static address of its own, which needs a new one, and the
  // default address, which uses the service's.
  const EFI_IP4_CONFIG_DATA configs[] = {StaticConfig(17, Ip(192, 0, 2, 40)), ConfigFor(17)};
  for (const EFI_IP4_CONFIG_DATA &c : configs) {
    EFI_IP4_PROTOCOL *ip4 = NewChild();
    EFI_IP4_CONFIG_DATA config = c;
    // Taken after the child exists, so that only what Configure itself allocates is measured.
    const size_t before = fw.OutstandingAllocations().size();
    EFI_STATUS status = EFI_OUT_OF_RESOURCES;
    int failed = 0;
    // Fails the first allocation, then the second, and so on, until Configure needs fewer than nth
    // and succeeds. If it made four, nth 1 to 4 would fail and 5 would end the loop with failed at
    // 4. The same child is used throughout, so each attempt also shows that the failure before it
    // left nothing in the way.
    for (int nth = 1; nth < 100; ++nth) {
      fw.Allocations().FailNth(nth);
      status = ip4->Configure(ip4, &config);
      fw.Allocations().ClearFailures();
      if (!EFI_ERROR(status)) break;
      ++failed;
      EXPECT_EQ(InstanceOf(ip4)->Phase, Ip4InstanceUnconfigured) << "failure " << nth;
      EXPECT_EQ(InstanceOf(ip4)->BoundInterface, nullptr) << "failure " << nth;
      EXPECT_EQ(InstanceOf(ip4)->RouteSet, nullptr) << "failure " << nth;
      // An interface that was made before the failure must be gone again, leaving the primary
      // alone.
      EXPECT_EQ(Interfaces(), 1u) << "failure " << nth;
      EXPECT_EQ(fw.OutstandingAllocations().size(), before) << "failure " << nth;
    }
    EXPECT_EQ(status, EFI_SUCCESS);
    // Guards against a loop that succeeds on the first pass and so checks nothing.
    EXPECT_GT(failed, 0);
    // Takes the child's interface away again, so the next configuration starts from a single one
    // too.
    EXPECT_EQ(ip4->Configure(ip4, nullptr), EFI_SUCCESS);
  }
}

TEST_P(Ip4InstanceTest, ConfigureNullAndDestroyInTheMiddleOfTraffic) {
  EFI_HANDLE handle = nullptr;
  EFI_IP4_PROTOCOL *ip4 = NewChild(&handle);
  EFI_IP4_CONFIG_DATA config = StaticConfig(17, kStation);
  ASSERT_EQ(ip4->Configure(ip4, &config), EFI_SUCCESS);

  // A datagram in the consumer's hands, one waiting for a token, a token waiting for a
  // datagram, and a send waiting for ARP that nobody answers.
  RxToken held, waiting;
  // Posted before the frame comes in, so it takes the 30-byte pattern at once. The 31-byte one
  // that follows finds no token and stays queued.
  ASSERT_EQ(ip4->Receive(ip4, held.Token()), EFI_SUCCESS);
  Inject(UdpTo(kStation, Pattern(30)));
  ASSERT_EQ(held.done.notified, 1);
  Inject(UdpTo(kStation, Pattern(31)));
  TxToken stuck(Ip(192, 0, 2, 77), Pattern(40));
  ASSERT_EQ(ip4->Transmit(ip4, stuck.Token()), EFI_SUCCESS);

  ASSERT_EQ(ip4->Configure(ip4, nullptr), EFI_SUCCESS);
  // Configure(NULL) does not wait for address resolution: the pending send is ended with
  // EFI_ABORTED before the call returns.
  EXPECT_EQ(stuck.done.notified, 1);
  EXPECT_EQ(stuck.token.Status, EFI_ABORTED);
  // The refused token is not kept, so it can be posted again after the child is configured.
  EXPECT_EQ(ip4->Receive(ip4, waiting.Token()), EFI_NOT_STARTED);
  EXPECT_EQ(Queued(InstanceOf(ip4)).size(), 1u) << "a waiting datagram stays, to age";
  EXPECT_EQ(held.Data(), UdpTo(kStation, Pattern(30)).payload) << "what the consumer holds stays valid";

  // Configured again, the waiting datagram is the next one delivered; then the child goes
  // while the consumer still holds both, and gives them back afterwards.
  ASSERT_EQ(ip4->Configure(ip4, &config), EFI_SUCCESS);
  ASSERT_EQ(ip4->Receive(ip4, waiting.Token()), EFI_SUCCESS);
  ASSERT_EQ(waiting.done.notified, 1);
  EXPECT_EQ(waiting.Data(), UdpTo(kStation, Pattern(31)).payload);
  // Arrives with no token waiting, so the child is destroyed with one datagram still queued and
  // two on loan.
  Inject(UdpTo(kStation, Pattern(32)));
  ASSERT_EQ(DestroyChild(gEfiIp4ServiceBindingProtocolGuid, handle), EFI_SUCCESS);
  EXPECT_EQ(held.Data(), UdpTo(kStation, Pattern(30)).payload);
  // The child is gone, so the recycle events and the data behind them must outlive it until the
  // consumer signals.
  held.Recycle();
  waiting.Recycle();
  // 0.2 s more, so that work left over from the aborted send or the destroyed child would show up
  // as a second notification.
  Run(20 * 100000);
  EXPECT_EQ(stuck.done.notified, 1) << "signalled once";
  EXPECT_EQ(held.done.notified, 1);
  EXPECT_EQ(waiting.done.notified, 1);
}

INSTANTIATE_TEST_SUITE_P(, Ip4InstanceTest, NET_FIRMWARES, nettest::NetFirmwareName);

}  // namespace
}  // namespace ip4test
