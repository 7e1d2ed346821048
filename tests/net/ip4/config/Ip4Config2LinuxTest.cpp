// Linux in a network namespace of the test's own, reached through the TAP port (192.0.2.0/24
// only). dnsmasq as the DHCP server: under the DHCP policy the primary interface takes its
// lease (address, mask, the router's route, DNS servers), GetData of the DNS item returns
// dnsmasq's servers, and Linux pings the leased address. The setup form: a static address
// typed in the host browser, which Linux then pings. Skipped with the reason when this
// machine cannot make namespaces.
#include <chrono>

#include "net/ip4/Ip4Route.h"
#include "platform/host/hii/HiiServices.h"
#include "tests/net/ip4/Ip4LinuxPeer.h"
#include "tests/net/ip4/config/Ip4Config2Browsing.h"
#include "tests/net/ip4/config/Ip4Config2Fixture.h"

namespace ip4test {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kLinux = Ip(192, 0, 2, 1);

class Ip4Config2LinuxTest : public Ip4Config2Test {
 protected:
  Ip4Config2LinuxTest() { withDhcp = true; }
  void SetUp() override {
    if (std::string why = LinuxPeer::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    Ip4Config2Test::SetUp();
    ASSERT_TRUE(linux.Start(*segment));
    ASSERT_TRUE(dhcpServer.Start(linux));
  }
  void TearDown() override {
    if (IsSkipped()) return;
    dhcpServer.Stop();
    Ip4Config2Test::TearDown();  // the segment, and its TAP device, go first
    linux.Stop();
  }
  bool Pump(const std::function<bool()> &done, std::chrono::milliseconds limit) {
    return linux.Pump([this] { Run(100000); }, done, limit);
  }

  LinuxPeer linux;
  LinuxDhcpServer dhcpServer;
};

TEST_F(Ip4Config2LinuxTest, TheLeaseOfDnsmasqAnsweringLinuxPings) {
  ASSERT_EQ(Policy(), uint32_t(Ip4Config2PolicyDhcp));
  // A child asking for the default address starts the exchange.
  EFI_IP4_PROTOCOL *ip4 = CreateChild<EFI_IP4_PROTOCOL>(gEfiIp4ServiceBindingProtocolGuid, gEfiIp4ProtocolGuid);
  ASSERT_NE(ip4, nullptr);
  EFI_IP4_CONFIG_DATA config = ConfigFor(17);
  EXPECT_EQ(ip4->Configure(ip4, &config), EFI_NO_MAPPING);
  ASSERT_TRUE(Pump([this] { return Service()->ServiceState == ServiceReady; }, 20s))
      << "no lease; Linux got " << linux.tap->Counts().toLinux << " frames, sent " << linux.tap->Counts().fromLinux;

  IP4_SERVICE_DATA *service = Service();
  const uint32_t leased = service->PrimaryInterface->LocalAddress;
  EXPECT_GE(leased, Ip(192, 0, 2, 100));
  EXPECT_LE(leased, Ip(192, 0, 2, 150));
  EXPECT_EQ(service->PrimaryInterface->Netmask, kMask);
  EXPECT_EQ(Ip4RouteInsert(service->PrimaryRoutes, 0, 0, kLinux), EFI_ACCESS_DENIED) << "the router's route";
  EXPECT_EQ(Get(Ip4Config2DataTypeDnsServer), AddressList({Ip(192, 0, 2, 53), Ip(192, 0, 2, 54)}));
  const Bytes info = Get(Ip4Config2DataTypeInterfaceInfo);
  ASSERT_GE(info.size(), sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO));
  EXPECT_EQ(Bytes(info.begin() + 104, info.begin() + 108), AddressList({leased})) << "the info's station address";

  const std::string address = std::to_string(leased >> 24) + "." + std::to_string((leased >> 16) & 0xFF) + "." +
                              std::to_string((leased >> 8) & 0xFF) + "." + std::to_string(leased & 0xFF);
  std::unique_ptr<host::ChildProcess> ping = linux.Spawn({"ping", "-c", "1", "-W", "5", address});
  const host::CommandResult result = linux.PumpUntilExit([this] { Run(100000); }, *ping, 10s);
  EXPECT_EQ(result.exitCode, 0) << result.output;
}

class Ip4Config2FormLinuxTest : public Ip4Config2Test {
 protected:
  void SetUp() override {
    if (std::string why = LinuxPeer::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    Ip4Config2Test::SetUp();
    ASSERT_TRUE(linux.Start(*segment));
  }
  void TearDown() override {
    if (IsSkipped()) return;
    Ip4Config2Test::TearDown();  // the segment, and its TAP device, go first
    linux.Stop();
  }

  host::HiiServices hii{fw};
  LinuxPeer linux;
};

TEST_F(Ip4Config2FormLinuxTest, AnAddressTypedInTheFormAnswersLinux) {
  // The form offers the address fields once the interface has an address.
  SetAddress(Ip(192, 0, 2, 77), kMask, 0);
  FormKey(fw, SCAN_DOWN);
  FormKey(fw, SCAN_NULL, u' ');  // Enable DHCP off
  FormKey(fw, SCAN_DOWN);
  FormType(fw, u"192.0.2.2");
  FormKey(fw, SCAN_DOWN);
  FormType(fw, u"255.255.255.0");
  FormKey(fw, SCAN_DOWN);
  FormType(fw, u"192.0.2.1");
  FormKey(fw, SCAN_DOWN);
  FormKey(fw, SCAN_DOWN);
  FormEnter(fw);  // Save Changes and Exit
  EFI_HII_HANDLE handle = Service()->Config2.FormHiiHandle;
  EFI_BROWSER_ACTION_REQUEST request = 0;
  ASSERT_EQ(hii.Browser()->SendForm(hii.Browser(), &handle, 1, nullptr, 0, nullptr, &request), EFI_SUCCESS);
  ASSERT_EQ(Service()->PrimaryInterface->LocalAddress, Ip(192, 0, 2, 2));

  std::unique_ptr<host::ChildProcess> ping = linux.Spawn({"ping", "-c", "1", "-W", "5", "192.0.2.2"});
  const host::CommandResult result = linux.PumpUntilExit([this] { Run(100000); }, *ping, 10s);
  EXPECT_EQ(result.exitCode, 0) << result.output;
}

}  // namespace
}  // namespace ip4test
