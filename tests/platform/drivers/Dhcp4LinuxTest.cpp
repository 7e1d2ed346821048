// dnsmasq as the DHCP server, in a network namespace of the test's own, reached through the
// TAP port: our DHCP driver, over our UDP driver, Tessaline, MNP and ARP, takes a lease with
// dnsmasq's address, mask, router and DNS servers. Skipped with the reason when this machine
// cannot make namespaces.
#include <chrono>
#include <functional>

#include <uefi/protocol/Dhcp4.h>

#include "net/wire/DhcpWire.h"
#include "platform/drivers/dhcp4/Dhcp4Driver.h"
#include "tests/net/ip4/Ip4LinuxPeer.h"
#include "tests/platform/drivers/Udp4Fixture.h"

namespace dhcptest {
namespace {

using namespace std::chrono_literals;

// Over the host firmware and over one with U-Boot's switches on (its NIC included).
class Dhcp4LinuxTest : public udptest::Udp4Test, public testing::WithParamInterface<bool> {
 protected:
  Dhcp4LinuxTest() : Udp4Test(GetParam()) {}
  void SetUp() override {
    if (std::string why = ip4test::LinuxPeer::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    Udp4Test::SetUp();
    dhcpImage = LoadDriver(Dhcp4DriverEntry);
    ASSERT_EQ(Connect(), EFI_SUCCESS);
    ASSERT_TRUE(linux.Start(*segment));
    ASSERT_TRUE(dhcpServer.Start(linux));
  }
  void TearDown() override {
    if (IsSkipped()) return;
    dhcpServer.Stop();
    if (dhcpImage != nullptr) EXPECT_EQ(fw.Images().Unload(dhcpImage), EFI_SUCCESS);
    Udp4Test::TearDown();  // the segment, and its TAP device, go first
    linux.Stop();
  }
  bool Pump(const std::function<bool()> &done, std::chrono::milliseconds limit) {
    return linux.Pump([this] { Run(100000); }, done, limit);
  }

  EFI_HANDLE dhcpImage = nullptr;
  ip4test::LinuxPeer linux;
  ip4test::LinuxDhcpServer dhcpServer;
};

TEST_P(Dhcp4LinuxTest, ALeaseFromDnsmasq) {
  EFI_DHCP4_PROTOCOL *dhcp =
      CreateChild<EFI_DHCP4_PROTOCOL>(gEfiDhcp4ServiceBindingProtocolGuid, gEfiDhcp4ProtocolGuid);
  ASSERT_NE(dhcp, nullptr);
  UINT8 parameters[] = {DHCP_OPTION_PARAMETER_LIST, 3, DHCP_OPTION_SUBNET_MASK, DHCP_OPTION_ROUTER, DHCP_OPTION_DNS};
  EFI_DHCP4_PACKET_OPTION *list[] = {reinterpret_cast<EFI_DHCP4_PACKET_OPTION *>(parameters)};
  EFI_DHCP4_CONFIG_DATA config = {};
  config.OptionCount = 1;
  config.OptionList = list;
  ASSERT_EQ(dhcp->Configure(dhcp, &config), EFI_SUCCESS);
  nettest::Completion done;
  ASSERT_EQ(dhcp->Start(dhcp, done.Event()), EFI_SUCCESS);
  ASSERT_TRUE(Pump([&] { return done.notified != 0; }, 20000ms))
      << "no lease; Linux got " << linux.tap->Counts().toLinux << " frames, sent " << linux.tap->Counts().fromLinux;
  EFI_DHCP4_MODE_DATA mode;
  ASSERT_EQ(dhcp->GetModeData(dhcp, &mode), EFI_SUCCESS);
  ASSERT_EQ(mode.State, Dhcp4Bound);
  const uint32_t address = ip4test::HostOrder(mode.ClientAddress);
  EXPECT_GE(address, ip4test::Ip(192, 0, 2, 100));
  EXPECT_LE(address, ip4test::Ip(192, 0, 2, 150));
  EXPECT_EQ(ip4test::HostOrder(mode.SubnetMask), ip4test::kMask);
  EXPECT_EQ(ip4test::HostOrder(mode.RouterAddress), ip4test::Ip(192, 0, 2, 1));
  EXPECT_EQ(ip4test::HostOrder(mode.ServerAddress), ip4test::Ip(192, 0, 2, 1));
  EXPECT_EQ(mode.LeaseTime, 600u);
  UINT32 count = 0;
  ASSERT_EQ(dhcp->Parse(dhcp, mode.ReplyPacket, &count, nullptr), EFI_BUFFER_TOO_SMALL);
  std::vector<EFI_DHCP4_PACKET_OPTION *> options(count);
  ASSERT_EQ(dhcp->Parse(dhcp, mode.ReplyPacket, &count, options.data()), EFI_SUCCESS);
  const EFI_DHCP4_PACKET_OPTION *dns = nullptr;
  for (EFI_DHCP4_PACKET_OPTION *o : options)
    if (o->OpCode == DHCP_OPTION_DNS) dns = o;
  ASSERT_NE(dns, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(dns->Data, dns->Data + dns->Length),
            (std::vector<uint8_t>{192, 0, 2, 53, 192, 0, 2, 54}));
  EXPECT_EQ(dhcp->Stop(dhcp), EFI_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Firmware, Dhcp4LinuxTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) { return info.param ? "Uboot" : "Uefi"; });

}  // namespace
}  // namespace dhcptest
