// DHCP acquisition on the wire: Tessaline's configuration through our DHCP4 and UDP4 drivers
// against the scripted DHCP server on the virtual segment: the lease's options and router, the
// same lease again, a server that never answers, a lease held when the child is opened, the
// policy turning static mid-exchange, and the DHCP4 service arriving after Tessaline.
#include <algorithm>
#include <memory>

#include "net/ip4/Ip4Route.h"
#include "platform/host/net/ScriptedDhcpServer.h"
#include "tests/net/ip4/Ip4ChildFixture.h"
#include "tests/net/ip4/config/Ip4Config2Fixture.h"

namespace ip4test {
namespace {

constexpr uint32_t kOffered = Ip(192, 0, 2, 100);
constexpr uint32_t kRouter = Ip(192, 0, 2, 1);
constexpr uint8_t kDhcpDiscover = 1, kDhcpRequest = 3;

class Ip4Config2ServerTest : public Ip4Config2Test {
 protected:
  Ip4Config2ServerTest() { withDhcp = true; }
  void SetUp() override {
    Ip4Config2Test::SetUp();
    server = std::make_unique<host::ScriptedDhcpServer>(*peer, kPeer);
  }
  void TearDown() override {
    Ip4Config2Test::TearDown();
    server.reset();
  }

  // A child asks for the default address: Configure's status.
  EFI_STATUS AskForTheDefaultAddress(EFI_IP4_PROTOCOL **child = nullptr) {
    EFI_IP4_PROTOCOL *ip4 = CreateChild<EFI_IP4_PROTOCOL>(gEfiIp4ServiceBindingProtocolGuid, gEfiIp4ProtocolGuid);
    if (ip4 == nullptr) return EFI_DEVICE_ERROR;
    if (child != nullptr) *child = ip4;
    EFI_IP4_CONFIG_DATA config = ConfigFor(17);
    return ip4->Configure(ip4, &config);
  }
  // Moves the clock in 100 ms steps until the service is ready, for limit seconds at most.
  bool RunUntilReady(double limit = 10) {
    for (double t = 0; t < limit && Service()->ServiceState != ServiceReady; t += 0.1) Run(1000000);
    return Service()->ServiceState == ServiceReady;
  }
  size_t Heard(uint8_t type) const {
    size_t n = 0;
    for (const host::DhcpHeard &h : server->heard) n += h.type == type;
    return n;
  }
  IP4_CONFIG2_DATA &Record() { return Service()->Config2; }
  bool HasDefaultRoute(uint32_t gateway) {
    return Ip4RouteInsert(Service()->PrimaryRoutes, 0, 0, gateway) == EFI_ACCESS_DENIED;
  }
  // The cable out and back in, a tick each: the search for an address starts again.
  void Replug() {
    nic->SetMediaPresent(false);
    Run(12000000);
    nic->SetMediaPresent(true);
    Run(12000000);
  }

  std::unique_ptr<host::ScriptedDhcpServer> server;
};

TEST_F(Ip4Config2ServerTest, ALeaseWithoutDnsServers) {
  EFI_IP4_PROTOCOL *ip4 = nullptr;
  EXPECT_EQ(AskForTheDefaultAddress(&ip4), EFI_NO_MAPPING);
  ASSERT_TRUE(RunUntilReady());
  IP4_SERVICE_DATA *service = Service();
  EXPECT_EQ(service->PrimaryInterface->LocalAddress, kOffered);
  EXPECT_EQ(service->PrimaryInterface->Netmask, kMask);
  EXPECT_TRUE(HasDefaultRoute(kRouter));
  EFI_STATUS status;
  Get(Ip4Config2DataTypeDnsServer, &status);
  EXPECT_EQ(status, EFI_NOT_FOUND) << "no option 6, no servers";
  EXPECT_EQ(Record().Dhcp4ChildHandle, nullptr) << "the DHCP child went after the exchange";
  ASSERT_EQ(Heard(kDhcpDiscover), 1u);
  ASSERT_EQ(Heard(kDhcpRequest), 1u);
  for (uint8_t code : {1, 3, 6})
    EXPECT_NE(std::find(server->heard[0].parameters.begin(), server->heard[0].parameters.end(), code),
              server->heard[0].parameters.end())
        << "option " << int(code) << " asked for";
  // The child that asked has the address without another Configure.
  EFI_IP4_MODE_DATA mode = {};
  ASSERT_EQ(ip4->GetModeData(ip4, &mode, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(mode.IsConfigured);
  EXPECT_EQ(HostOrder(mode.ConfigData.StationAddress), kOffered);
}

TEST_F(Ip4Config2ServerTest, TheDnsServersOfTheLease) {
  const struct {
    const char *name;
    std::vector<uint8_t> dns;
    Bytes servers;
  } cases[] = {
      {"option 6 of 6 bytes", {192, 0, 2, 53, 192, 0}, {}},
      {"option 6 of 8 bytes", {192, 0, 2, 53, 198, 51, 100, 53}, AddressList({Ip(192, 0, 2, 53), Ip(198, 51, 100, 53)})},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    server->script.dns = c.dns;
    // Static and back to DHCP: the DNS item is cleared and an exchange runs.
    ASSERT_EQ(SetPolicy(Ip4Config2PolicyStatic), EFI_SUCCESS);
    ASSERT_EQ(SetPolicy(Ip4Config2PolicyDhcp), EFI_SUCCESS);
    ASSERT_TRUE(RunUntilReady());
    EXPECT_EQ(Service()->PrimaryInterface->LocalAddress, kOffered);
    EFI_STATUS status;
    EXPECT_EQ(Get(Ip4Config2DataTypeDnsServer, &status), c.servers);
    EXPECT_EQ(status, c.servers.empty() ? EFI_NOT_FOUND : EFI_SUCCESS);
  }
}

// The turn to DHCP makes the primary interface anew; a child that asks for the default address
// before the lease comes is bound to that interface, and the lease must reach it there.
TEST_F(Ip4Config2ServerTest, AChildAskingAfterTheTurnToDhcpGetsTheLease) {
  SetStatic(Ip(192, 0, 2, 7), kMask, 0);
  ASSERT_EQ(SetPolicy(Ip4Config2PolicyDhcp), EFI_SUCCESS);
  EFI_IP4_PROTOCOL *ip4 = nullptr;
  EXPECT_EQ(AskForTheDefaultAddress(&ip4), EFI_NO_MAPPING);
  const IP4_LINK_IF *interface = Service()->PrimaryInterface;
  ASSERT_TRUE(RunUntilReady());
  EXPECT_EQ(Service()->PrimaryInterface, interface) << "the lease went to the interface the turn made";
  EFI_IP4_MODE_DATA mode = {};
  ASSERT_EQ(ip4->GetModeData(ip4, &mode, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(mode.IsConfigured);
  EXPECT_EQ(HostOrder(mode.ConfigData.StationAddress), kOffered);
}

TEST_F(Ip4Config2ServerTest, ARouterOfZeroAddsNoDefaultRoute) {
  server->script.router = 0;
  AskForTheDefaultAddress();
  ASSERT_TRUE(RunUntilReady());
  EXPECT_EQ(Service()->PrimaryInterface->LocalAddress, kOffered);
  EXPECT_EQ(Service()->PrimaryRoutes->RouteCount, 1u) << "only the subnet's";
}

TEST_F(Ip4Config2ServerTest, TheSameLeaseAgainKeepsTheInterface) {
  AskForTheDefaultAddress();
  ASSERT_TRUE(RunUntilReady());
  const IP4_LINK_IF *interface = Service()->PrimaryInterface;
  const EFI_HANDLE arp = interface->ArpChild;
  const size_t requests = Heard(kDhcpRequest);
  Replug();
  ASSERT_TRUE(RunUntilReady());
  EXPECT_GT(Heard(kDhcpRequest), requests) << "a new exchange ran";
  EXPECT_EQ(Service()->PrimaryInterface, interface);
  EXPECT_EQ(interface->ArpChild, arp);
  EXPECT_EQ(Service()->PrimaryRoutes->RouteCount, 2u);
}

TEST_F(Ip4Config2ServerTest, AServerThatNeverAnswers) {
  server->script.onDiscover = host::DhcpAnswer::Silent;
  EFI_IP4_PROTOCOL *ip4 = nullptr;
  EXPECT_EQ(AskForTheDefaultAddress(&ip4), EFI_NO_MAPPING);
  // Longer than the driver's whole schedule of discovers.
  Run(1200000000);
  EXPECT_GE(Heard(kDhcpDiscover), 2u) << "it retried";
  const size_t discovers = Heard(kDhcpDiscover);
  Run(600000000);
  EXPECT_EQ(Heard(kDhcpDiscover), discovers) << "and gave up";
  EXPECT_EQ(Service()->ServiceState, ServiceAcquiring) << "a failed exchange leaves the service acquiring";
  EXPECT_EQ(Record().Dhcp4ChildHandle, nullptr) << "its child released";
  EXPECT_FALSE(Service()->PrimaryInterface->Configured);
  EXPECT_EQ(AskForTheDefaultAddress(), EFI_NO_MAPPING);
}

TEST_F(Ip4Config2ServerTest, ALeaseHeldWhenTheChildIsOpenedIsTakenAsItIs) {
  server->script.dns = std::vector<uint8_t>{192, 0, 2, 53};
  // Someone else on the platform took the controller's lease already.
  EFI_DHCP4_PROTOCOL *other = CreateChild<EFI_DHCP4_PROTOCOL>(gEfiDhcp4ServiceBindingProtocolGuid, gEfiDhcp4ProtocolGuid);
  ASSERT_NE(other, nullptr);
  EFI_DHCP4_MODE_DATA mode;
  ASSERT_EQ(other->GetModeData(other, &mode), EFI_SUCCESS);
  ASSERT_EQ(other->Configure(other, &mode.ConfigData), EFI_SUCCESS);
  ASSERT_EQ(other->Start(other, nullptr), EFI_SUCCESS);
  const size_t heard = server->heard.size();

  EXPECT_EQ(AskForTheDefaultAddress(), EFI_SUCCESS) << "the address is known before Configure returns";
  EXPECT_EQ(server->heard.size(), heard) << "no exchange on the wire";
  EXPECT_EQ(Service()->ServiceState, ServiceReady);
  EXPECT_EQ(Service()->PrimaryInterface->LocalAddress, kOffered);
  EXPECT_EQ(Get(Ip4Config2DataTypeDnsServer), AddressList({Ip(192, 0, 2, 53)}));
  EXPECT_EQ(Record().Dhcp4ChildHandle, nullptr);
}

TEST_F(Ip4Config2ServerTest, TurningStaticMidExchangeStopsIt) {
  server->script.onRequest = host::DhcpAnswer::Silent;
  AskForTheDefaultAddress();
  Run(3000000);
  ASSERT_EQ(Heard(kDhcpRequest), 1u) << "the exchange is under way";
  ASSERT_NE(Record().Dhcp4ChildHandle, nullptr);
  ASSERT_EQ(SetPolicy(Ip4Config2PolicyStatic), EFI_SUCCESS);
  EXPECT_EQ(Record().Dhcp4ChildHandle, nullptr);
  EXPECT_EQ(Record().Dhcp4DoneEvent, nullptr);
  const size_t heard = server->heard.size();
  Run(300000000);
  EXPECT_EQ(server->heard.size(), heard) << "nothing more is sent";
  // Back to DHCP before any address: still acquiring, so no new exchange.
  ASSERT_EQ(SetPolicy(Ip4Config2PolicyDhcp), EFI_SUCCESS);
  Run(30000000);
  EXPECT_EQ(server->heard.size(), heard);
  EXPECT_EQ(Service()->ServiceState, ServiceAcquiring);
}

// Stop runs the exchange's completion at once when it is called below TPL_CALLBACK, as the
// firmware does when the NIC is disconnected: the completion releases the child, and the stop
// must find nothing left to do.
TEST_F(Ip4Config2ServerTest, DisconnectingMidExchangeStopsIt) {
  server->script.onRequest = host::DhcpAnswer::Silent;
  AskForTheDefaultAddress();
  Run(3000000);
  ASSERT_EQ(Heard(kDhcpRequest), 1u) << "the exchange is under way";
  ASSERT_EQ(gBS->DisconnectController(Nic(), nullptr, nullptr), EFI_SUCCESS);
  VOID *binding = nullptr;
  EXPECT_EQ(gBS->HandleProtocol(Nic(), &gEfiIp4ServiceBindingProtocolGuid, &binding), EFI_UNSUPPORTED);
  const size_t heard = server->heard.size();
  Run(30000000);
  EXPECT_EQ(server->heard.size(), heard) << "nothing more is sent";
  EXPECT_TRUE(fw.OutstandingAllocations().empty());
}

TEST_F(Ip4Config2ServerTest, TheDhcpServiceArrivingLaterStartsTheExchange) {
  // Tessaline alone on the controller first, as when the DHCP drivers load after it.
  ASSERT_EQ(gBS->DisconnectController(Nic(), nullptr, nullptr), EFI_SUCCESS);
  for (EFI_HANDLE *image : {&dhcpImage, &udpImage}) {
    ASSERT_EQ(fw.Images().Unload(*image), EFI_SUCCESS);
    *image = nullptr;
  }
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  EXPECT_EQ(AskForTheDefaultAddress(), EFI_UNSUPPORTED);
  ASSERT_NE(Record().Dhcp4ServiceWatchKey, nullptr) << "a watch waits for the service";

  LoadDhcpDrivers();
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  ASSERT_TRUE(RunUntilReady());
  EXPECT_EQ(Service()->PrimaryInterface->LocalAddress, kOffered);
  EXPECT_EQ(Record().Dhcp4ServiceWatchKey, nullptr) << "and is closed";
}

}  // namespace
}  // namespace ip4test
