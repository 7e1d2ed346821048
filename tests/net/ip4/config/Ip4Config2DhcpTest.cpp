// DHCP acquisition through a DHCP4 service of the test's own (Dhcp4Double): the triggers, the
// arrival watch, a child bound when opened, the lease's options, and exchanges that fail, never
// end or are cut short.
#include "net/ip4/Ip4Route.h"
#include "tests/net/ip4/Ip4ChildFixture.h"
#include "tests/net/ip4/Ip4Dhcp4Double.h"
#include "tests/net/ip4/config/Ip4Config2Fixture.h"

namespace ip4test {
namespace {

constexpr uint32_t kLeased = Ip(192, 0, 2, 50);
constexpr uint32_t kDns1 = Ip(192, 0, 2, 53), kDns2 = Ip(198, 51, 100, 53);

// SetUp only prepares the lease and does not install the DHCP service, so a test decides whether
// the service is there before the first request, arrives later or stays away. The counters of the
// double (created, started, stopped, reset) add up over a whole test.
class Ip4Config2DhcpTest : public Ip4Config2Test {
 protected:
  void SetUp() override {
    Ip4Config2Test::SetUp();
    dhcp.lease = {kLeased, kMask, kPeer};
  }
  void TearDown() override {
    // The DHCP service goes first, while the IP4 service is still there to let go of a DHCP child
    // it may hold.
    dhcp.Uninstall();
    Ip4Config2Test::TearDown();
  }

  // A child asks for the default address: Configure's status.
  EFI_STATUS AskForTheDefaultAddress(EFI_IP4_PROTOCOL **child = nullptr) {
    // Makes a new child on every call, so calling twice in a test means two children that ask for
    // the address, not one configured again.
    EFI_IP4_PROTOCOL *ip4 = CreateChild<EFI_IP4_PROTOCOL>(gEfiIp4ServiceBindingProtocolGuid, gEfiIp4ProtocolGuid);
    if (ip4 == nullptr) return EFI_DEVICE_ERROR;
    if (child != nullptr) *child = ip4;
    EFI_IP4_CONFIG_DATA config = ConfigFor(17);
    return ip4->Configure(ip4, &config);
  }
  IP4_CONFIG2_DATA &Record() { return Service()->Config2; }
  UINT32 RouteCount() { return Service()->PrimaryRoutes->RouteCount; }

  Dhcp4Double dhcp;
};

TEST_F(Ip4Config2DhcpTest, WithoutADhcpServiceOneWatchWaitsForIt) {
  EXPECT_EQ(AskForTheDefaultAddress(), EFI_UNSUPPORTED) << "no DHCP4 service on the controller";
  const EFI_EVENT watch = Record().Dhcp4ServiceWatch;
  ASSERT_NE(watch, nullptr);
  EXPECT_EQ(AskForTheDefaultAddress(), EFI_UNSUPPORTED);
  EXPECT_EQ(Record().Dhcp4ServiceWatch, watch) << "one watch at most";

  // The service arrives: the exchange starts under the DHCP policy, and the watch goes.
  ASSERT_EQ(dhcp.Install(Nic()), EFI_SUCCESS);
  EXPECT_EQ(dhcp.created, 1);
  EXPECT_EQ(dhcp.started, 1);
  EXPECT_EQ(Service()->ServiceState, ServiceAcquiring);
  // The registration key is cleared along with the watch, so a later request can tell that no
  // watch is pending.
  EXPECT_EQ(Record().Dhcp4ServiceWatchKey, nullptr);
  // The parameter request list: subnet mask, router, DNS servers.
  EXPECT_EQ(dhcp.requestedOptions, (Bytes{55, 3, 1, 3, 6}));
  ASSERT_TRUE(dhcp.Complete());
  EXPECT_EQ(Service()->PrimaryInterface->LocalAddress, kLeased);
}

TEST_F(Ip4Config2DhcpTest, AServiceArrivingUnderTheStaticPolicyStartsNothing) {
  // This request runs under the DHCP policy and leaves a watch behind. The policy turns static
  // before the service arrives, so it must be looked at on arrival and not only when the watch is
  // set.
  EXPECT_EQ(AskForTheDefaultAddress(), EFI_UNSUPPORTED);
  ASSERT_EQ(SetPolicy(Ip4Config2PolicyStatic), EFI_SUCCESS);
  ASSERT_EQ(dhcp.Install(Nic()), EFI_SUCCESS);
  EXPECT_EQ(dhcp.created, 0);
}

TEST_F(Ip4Config2DhcpTest, AChildBoundWhenOpenedIsAppliedAtOnce) {
  // The double's child is already bound when opened, so its lease can be used directly: it is
  // neither configured nor started, and no done event has to come first.
  dhcp.stateAtOpen = Dhcp4Bound;
  dhcp.options = {6, 4, 192, 0, 2, 53};
  ASSERT_EQ(dhcp.Install(Nic()), EFI_SUCCESS);
  EFI_IP4_PROTOCOL *ip4 = nullptr;
  EXPECT_EQ(AskForTheDefaultAddress(&ip4), EFI_SUCCESS) << "the address is known before Configure returns";
  EXPECT_EQ(dhcp.configured, 0);
  EXPECT_EQ(dhcp.started, 0);
  EXPECT_EQ(dhcp.Alive(), 0u) << "the child is released";
  EXPECT_EQ(Service()->ServiceState, ServiceReady);
  EXPECT_EQ(Get(Ip4Config2DataTypeDnsServer), AddressList({kDns1}));
  EFI_IP4_MODE_DATA mode = {};
  ASSERT_EQ(ip4->GetModeData(ip4, &mode, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(mode.IsConfigured);
  // Mode data holds addresses in network byte order, while the constants here are in host order.
  EXPECT_EQ(HostOrder(mode.ConfigData.StationAddress), kLeased);
}

TEST_F(Ip4Config2DhcpTest, TheLeaseAndItsServersAfterAnExchange) {
  // Options are a code, a length and the data. This is the mask (1), two DNS servers in 8 bytes
  // (6) and a lease time (51) of 2 * 256 + 88 = 600 seconds.
  dhcp.options = {1, 4, 255, 255, 255, 0, 6, 8, 192, 0, 2, 53, 198, 51, 100, 53, 51, 4, 0, 0, 2, 88};
  ASSERT_EQ(dhcp.Install(Nic()), EFI_SUCCESS);
  EFI_IP4_PROTOCOL *ip4 = nullptr;
  EXPECT_EQ(AskForTheDefaultAddress(&ip4), EFI_NO_MAPPING) << "configured, the address to come";
  EXPECT_EQ(dhcp.Alive(), 1u);
  ASSERT_TRUE(dhcp.Complete());
  // Time is counted in units of 100 ns, so this is 10 ms, in which the end of the exchange can be
  // worked off before the child is expected to be gone.
  Run(100000);
  EXPECT_EQ(dhcp.Alive(), 0u);
  EXPECT_EQ(dhcp.stopped, 1);
  EXPECT_EQ(Record().Dhcp4DoneEvent, nullptr);
  IP4_SERVICE_DATA *service = Service();
  EXPECT_EQ(service->ServiceState, ServiceReady);
  EXPECT_EQ(service->PrimaryInterface->LocalAddress, kLeased);
  EXPECT_EQ(service->PrimaryInterface->Netmask, kMask);
  // One route for the subnet and one default route through the router; with a router of 0 only the
  // first is there.
  EXPECT_EQ(RouteCount(), 2u);
  // Tests for the default route by adding it again: the insert is refused because the same route
  // is already in the table.
  EXPECT_EQ(Ip4RouteInsert(service->PrimaryRoutes, 0, 0, kPeer), EFI_ACCESS_DENIED) << "the router's route";
  EXPECT_EQ(Get(Ip4Config2DataTypeDnsServer), AddressList({kDns1, kDns2}));
  EXPECT_EQ(Policy(), uint32_t(Ip4Config2PolicyDhcp));
  EFI_STATUS status;
  Get(Ip4Config2DataTypeManualAddress, &status);
  EXPECT_EQ(status, EFI_NOT_FOUND);

  // A lease is not stored; the servers it brought go with the next save.
  const Bytes before = Stored();
  ASSERT_EQ(before.size(), 20u);
  ASSERT_EQ(SetPolicy(Ip4Config2PolicyStatic), EFI_SUCCESS);
  EXPECT_EQ(Get(Ip4Config2DataTypeDnsServer), AddressList({kDns1, kDns2})) << "kept under the static policy";
  // The 20 bytes from before, 12 more for having the DNS item at all, and 8 for two servers of 4
  // bytes.
  EXPECT_EQ(Stored().size(), 20u + 12 + 8);
}

TEST_F(Ip4Config2DhcpTest, TheDnsOptionOfTheReply) {
  ASSERT_EQ(dhcp.Install(Nic()), EFI_SUCCESS);
  // With the child bound when opened, the whole exchange runs inside SetPolicy, so the loop can
  // check the result without calling Complete.
  dhcp.stateAtOpen = Dhcp4Bound;
  // A list must be a multiple of 4 bytes and not empty, so 6 bytes give nothing, not even the one
  // whole address in them. Pads are single zero bytes without a length. One bad or repeated server
  // rejects the whole list, and a length of 40 with 4 bytes left ends the search.
  const struct {
    const char *name;
    Bytes options;
    Bytes servers;  // empty: the DNS item stays unset
  } cases[] = {
      {"no option 6", {1, 4, 255, 255, 255, 0}, {}},
      {"option 6 of 6 bytes", {6, 6, 192, 0, 2, 53, 198, 51}, {}},
      {"option 6 of 0 bytes", {6, 0}, {}},
      {"option 6 of 8 bytes", {6, 8, 192, 0, 2, 53, 198, 51, 100, 53}, AddressList({kDns1, kDns2})},
      {"pads before it", {0, 0, 0, 6, 4, 192, 0, 2, 53}, AddressList({kDns1})},
      {"the first of two", {6, 4, 192, 0, 2, 53, 6, 4, 198, 51, 100, 53}, AddressList({kDns1})},
      {"a multicast server", {6, 4, 224, 0, 0, 251}, {}},
      {"a server twice", {6, 8, 192, 0, 2, 53, 192, 0, 2, 53}, {}},
      {"pads only", {0, 0, 0, 0}, {}},
      {"an option running past the packet", {6, 40, 192, 0, 2, 53}, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    dhcp.options = c.options;
    // Static and back to DHCP: the DNS item is cleared and an exchange runs.
    ASSERT_EQ(SetPolicy(Ip4Config2PolicyStatic), EFI_SUCCESS);
    ASSERT_EQ(SetPolicy(Ip4Config2PolicyDhcp), EFI_SUCCESS);
    // Checked in all cases, because a DNS option that cannot be used must not cost the address.
    EXPECT_EQ(Service()->PrimaryInterface->LocalAddress, kLeased) << "the lease is applied";
    EFI_STATUS status;
    EXPECT_EQ(Get(Ip4Config2DataTypeDnsServer, &status), c.servers);
    EXPECT_EQ(status, c.servers.empty() ? EFI_NOT_FOUND : EFI_SUCCESS);
  }
  EXPECT_EQ(dhcp.Alive(), 0u);
}

TEST_F(Ip4Config2DhcpTest, ARouterOfZeroAddsNoDefaultRoute) {
  dhcp.lease.router = 0;
  ASSERT_EQ(dhcp.Install(Nic()), EFI_SUCCESS);
  AskForTheDefaultAddress();
  ASSERT_TRUE(dhcp.Complete());
  EXPECT_EQ(Service()->PrimaryInterface->LocalAddress, kLeased);
  EXPECT_EQ(RouteCount(), 1u) << "only the subnet";
}

TEST_F(Ip4Config2DhcpTest, TheSameLeaseAgainOnlyMakesTheServiceReady) {
  ASSERT_EQ(dhcp.Install(Nic()), EFI_SUCCESS);
  AskForTheDefaultAddress();
  ASSERT_TRUE(dhcp.Complete());
  IP4_SERVICE_DATA *service = Service();
  // The pointer and the ARP child are kept to show later that the interface was not replaced by an
  // equal one, which comparing addresses would not reveal.
  const IP4_LINK_IF *interface = service->PrimaryInterface;
  const EFI_HANDLE arp = interface->ArpChild;
  ASSERT_NE(service->LinkUpEvent, nullptr);

  // The cable out and back in: the search for an address starts again.
  nic->SetMediaPresent(false);
  // 1.5 seconds for the loss to be noticed before the cable returns. Without this run the link
  // would be back before anyone saw it go, and no new search would start.
  Run(15000000);
  nic->SetMediaPresent(true);
  Run(15000000);
  EXPECT_EQ(dhcp.created, 2);
  EXPECT_EQ(service->ServiceState, ServiceAcquiring);
  ASSERT_TRUE(dhcp.Complete());
  EXPECT_EQ(service->ServiceState, ServiceReady);
  EXPECT_EQ(service->PrimaryInterface, interface) << "the interface stays";
  EXPECT_EQ(interface->ArpChild, arp) << "and keeps its ARP child";
  // Still two: applying the same lease again must not add its routes a second time.
  EXPECT_EQ(RouteCount(), 2u);
}

// The cable's return looks for an address again only when the address came from DHCP: a
// lease would replace the static one while the policy and the manual item still said static.
TEST_F(Ip4Config2DhcpTest, TheCableBackUnderTheStaticPolicyKeepsTheStaticAddress) {
  ASSERT_EQ(dhcp.Install(Nic()), EFI_SUCCESS);
  AskForTheDefaultAddress();
  ASSERT_TRUE(dhcp.Complete());
  IP4_SERVICE_DATA *service = Service();
  ASSERT_NE(service->LinkUpEvent, nullptr);
  SetStatic(kStation, kMask, kPeer);
  const IP4_LINK_IF *interface = service->PrimaryInterface;

  nic->SetMediaPresent(false);
  Run(15000000);
  nic->SetMediaPresent(true);
  Run(15000000);
  EXPECT_EQ(dhcp.created, 1) << "no exchange under the static policy";
  // The double returns false when there is no exchange it could finish, which confirms the count
  // above.
  EXPECT_FALSE(dhcp.Complete());
  EXPECT_EQ(service->ServiceState, ServiceReady);
  EXPECT_EQ(service->PrimaryInterface, interface);
  EXPECT_EQ(interface->LocalAddress, kStation);

  // Without a manual address applied, the static policy still lets a child's search restart.
  ASSERT_EQ(SetPolicy(Ip4Config2PolicyDhcp), EFI_SUCCESS);
  ASSERT_TRUE(dhcp.Complete());
  ASSERT_EQ(SetPolicy(Ip4Config2PolicyStatic), EFI_SUCCESS);
  nic->SetMediaPresent(false);
  Run(15000000);
  nic->SetMediaPresent(true);
  Run(15000000);
  // The first exchange came from the child's request, the second from turning the policy back to
  // DHCP, and the third from the cable.
  EXPECT_EQ(dhcp.created, 3);
}

TEST_F(Ip4Config2DhcpTest, AServerThatNeverAnswers) {
  ASSERT_EQ(dhcp.Install(Nic()), EFI_SUCCESS);
  EFI_IP4_PROTOCOL *ip4 = nullptr;
  EXPECT_EQ(AskForTheDefaultAddress(&ip4), EFI_NO_MAPPING);
  Run(600000000);  // a minute
  EXPECT_EQ(Service()->ServiceState, ServiceAcquiring);
  EXPECT_EQ(dhcp.Alive(), 1u);
  EXPECT_FALSE(Service()->PrimaryInterface->Configured);
  TxToken tx(kPeer, Pattern(8));
  // Sending needs a source address, so a child still waiting for the lease gets the same status as
  // from Configure.
  EXPECT_EQ(ip4->Transmit(ip4, tx.Token()), EFI_NO_MAPPING);
  // A second child waits for the same exchange.
  EXPECT_EQ(AskForTheDefaultAddress(), EFI_NO_MAPPING);
  EXPECT_EQ(dhcp.created, 1);
}

TEST_F(Ip4Config2DhcpTest, AFailedExchangeReleasesTheChildAndKeepsAcquiring) {
  ASSERT_EQ(dhcp.Install(Nic()), EFI_SUCCESS);
  AskForTheDefaultAddress();
  ASSERT_TRUE(dhcp.Complete(false));
  EXPECT_EQ(dhcp.Alive(), 0u);
  EXPECT_EQ(Service()->ServiceState, ServiceAcquiring);
  // The state stays at acquiring after the failure, and a request made in that state only joins
  // the wait. In this fixture it is the cable's return or a change of policy that gets things
  // moving again.
  EXPECT_EQ(AskForTheDefaultAddress(), EFI_NO_MAPPING) << "no new exchange while acquiring";
  EXPECT_EQ(dhcp.created, 1);
}

TEST_F(Ip4Config2DhcpTest, ALeaseTheLinkCannotTakeIsNotApplied) {
  ASSERT_EQ(dhcp.Install(Nic()), EFI_SUCCESS);
  // A reserved address, a multicast address, and a good address with a mask whose ones are not
  // contiguous.
  const Dhcp4Double::Lease hostile[] = {
      {Ip(240, 0, 0, 5), kMask, kPeer},
      {Ip(224, 0, 0, 5), kMask, kPeer},
      {kLeased, Ip(255, 0, 255, 0), kPeer},
  };
  AskForTheDefaultAddress();
  for (const auto &lease : hostile) {
    // Set before Complete, which delivers it. The exchange that each pass finishes was started
    // before it: by the request above for the first pass, and by the cable's return at the end of
    // the previous pass for the others.
    dhcp.lease = lease;
    ASSERT_TRUE(dhcp.Complete());
    EXPECT_EQ(dhcp.Alive(), 0u);
    EXPECT_FALSE(Service()->PrimaryInterface->Configured);
    EXPECT_EQ(RouteCount(), 0u) << "no router route either";
    // Cable out and in for the next try.
    nic->SetMediaPresent(false);
    Run(15000000);
    nic->SetMediaPresent(true);
    Run(15000000);
  }
}

TEST_F(Ip4Config2DhcpTest, TurningStaticDuringTheExchangeStopsIt) {
  ASSERT_EQ(dhcp.Install(Nic()), EFI_SUCCESS);
  AskForTheDefaultAddress();
  ASSERT_EQ(dhcp.Alive(), 1u);
  ASSERT_EQ(SetPolicy(Ip4Config2PolicyStatic), EFI_SUCCESS);
  EXPECT_EQ(dhcp.stopped, 1);
  EXPECT_EQ(dhcp.reset, 1);
  EXPECT_EQ(dhcp.Alive(), 0u);
  EXPECT_EQ(Record().Dhcp4DoneEvent, nullptr);
  // Back to DHCP before any address: the service is still acquiring, so nothing starts.
  ASSERT_EQ(SetPolicy(Ip4Config2PolicyDhcp), EFI_SUCCESS);
  EXPECT_EQ(dhcp.created, 1);
  // Nothing is running, so there is nothing to finish: the old exchange was stopped and no new one
  // took its place.
  EXPECT_FALSE(dhcp.Complete());
  // A manual address ends the search.
  ASSERT_EQ(SetPolicy(Ip4Config2PolicyStatic), EFI_SUCCESS);
  ASSERT_EQ(Set(Ip4Config2DataTypeManualAddress, ManualAddress(kStation, kMask)), EFI_SUCCESS);
  EXPECT_EQ(Service()->ServiceState, ServiceReady);
}

TEST_F(Ip4Config2DhcpTest, TheDhcpDriverTakingItsChildAwayEndsTheExchange) {
  ASSERT_EQ(dhcp.Install(Nic()), EFI_SUCCESS);
  AskForTheDefaultAddress();
  ASSERT_EQ(dhcp.Alive(), 1u);
  ASSERT_EQ(dhcp.Uninstall(), EFI_SUCCESS);
  EXPECT_EQ(dhcp.destroyed, 1);
  EXPECT_EQ(dhcp.reset, 1) << "our Stop let go of it";
  // The service itself lives on here, so these fields must be cleared: a later request or a policy
  // change would otherwise work with a child that no longer exists.
  EXPECT_EQ(Record().Dhcp4ChildHandle, nullptr);
  EXPECT_EQ(Record().Dhcp4, nullptr);
  EXPECT_EQ(Record().Dhcp4DoneEvent, nullptr);
}

TEST_F(Ip4Config2DhcpTest, RefusalsOfTheDhcpChildAreReturnedAndItStaysTillTheEnd) {
  dhcp.configureStatus = EFI_DEVICE_ERROR;
  ASSERT_EQ(dhcp.Install(Nic()), EFI_SUCCESS);
  EXPECT_EQ(AskForTheDefaultAddress(), EFI_DEVICE_ERROR);
  EXPECT_EQ(dhcp.Alive(), 1u);
  // The refused Configure leaves the service idle and not acquiring, so it is the kept child alone
  // that holds back a second exchange.
  EXPECT_EQ(Service()->ServiceState, ServiceIdle);
  // The child is kept: a new trigger finds it and starts nothing.
  EXPECT_EQ(AskForTheDefaultAddress(), EFI_NO_MAPPING);
  EXPECT_EQ(dhcp.created, 1);
  // The policy turning static takes it away.
  ASSERT_EQ(SetPolicy(Ip4Config2PolicyStatic), EFI_SUCCESS);
  EXPECT_EQ(dhcp.Alive(), 0u);
}

TEST_F(Ip4Config2DhcpTest, EveryFailedAllocationOfAnExchangeLeavesNothing) {
  ASSERT_EQ(dhcp.Install(Nic()), EFI_SUCCESS);
  dhcp.options = {6, 8, 192, 0, 2, 53, 198, 51, 100, 53};
  dhcp.stateAtOpen = Dhcp4Bound;
  for (int n = 1; n < 40; ++n) {
    SCOPED_TRACE(n);
    ASSERT_EQ(SetPolicy(Ip4Config2PolicyStatic), EFI_SUCCESS);
    fw.Allocations().FailNth(n);
    // The status is not checked, as it depends on which allocation failed. What has to hold in
    // each pass is that no DHCP child is left over.
    SetPolicy(Ip4Config2PolicyDhcp);
    fw.Allocations().ClearFailures();
    EXPECT_EQ(dhcp.Alive(), 0u);
  }
  // A last round without failures shows that the failed ones left nothing behind that keeps an
  // exchange from running to its end, DNS servers included.
  ASSERT_EQ(SetPolicy(Ip4Config2PolicyStatic), EFI_SUCCESS);
  ASSERT_EQ(SetPolicy(Ip4Config2PolicyDhcp), EFI_SUCCESS);
  EXPECT_EQ(Get(Ip4Config2DataTypeDnsServer), AddressList({kDns1, kDns2}));
}

}  // namespace
}  // namespace ip4test
