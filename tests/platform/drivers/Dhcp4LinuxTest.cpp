// dnsmasq as the DHCP server, in a network namespace of the test's own, reached through the
// TAP port: our DHCP driver, over our UDP driver, Tessaline, MNP and ARP, takes a lease with
// dnsmasq's address, mask, router and DNS servers. Skipped with the reason when this machine
// cannot make namespaces.
#include <chrono>
#include <functional>
#include <unistd.h>

#include <uefi/protocol/Dhcp4.h>

#include "net/wire/DhcpWire.h"
#include "platform/drivers/dhcp4/Dhcp4Driver.h"
#include "platform/host/net/NetNamespace.h"
#include "tests/platform/drivers/Udp4Fixture.h"

namespace dhcptest {
namespace {

using namespace std::chrono_literals;

class Dhcp4LinuxTest : public udptest::Udp4Test {
 protected:
  void SetUp() override {
    if (std::string why = host::NetNamespace::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    Udp4Test::SetUp();
    dhcpImage = LoadDriver(Dhcp4DriverEntry);
    ASSERT_EQ(Connect(), EFI_SUCCESS);
    std::string error;
    tap = segment->AttachTap({}, &error);
    ASSERT_NE(tap, nullptr) << error;
    ns = std::make_unique<host::NetNamespace>();
    ASSERT_TRUE(ns->Ok()) << ns->Error();
    ASSERT_TRUE(ns->AdoptLink(tap->Name(), "192.0.2.1/24")) << ns->Error();
    const std::string files = "/tmp/" + ns->Name();
    leaseFile = files + ".leases";
    pidFile = files + ".pid";
    dnsmasq = ns->Spawn({"dnsmasq", "--conf-file=/dev/null", "--keep-in-foreground", "--port=0",
                         "--interface=" + tap->Name(), "--bind-interfaces", "--except-interface=lo",
                         "--dhcp-range=192.0.2.100,192.0.2.150,255.255.255.0,10m",
                         "--dhcp-option=option:router,192.0.2.1", "--dhcp-option=option:dns-server,192.0.2.53,192.0.2.54",
                         "--no-ping", "--pid-file=" + pidFile, "--dhcp-leasefile=" + leaseFile});
    ASSERT_TRUE(dnsmasq->Running()) << "dnsmasq did not start";
  }
  void TearDown() override {
    if (IsSkipped()) return;
    if (dnsmasq) {
      dnsmasq->Signal(SIGTERM);
      dnsmasq->Wait(5000ms);
    }
    unlink(leaseFile.c_str());
    unlink(pidFile.c_str());
    if (dhcpImage != nullptr) EXPECT_EQ(fw.Images().Unload(dhcpImage), EFI_SUCCESS);
    Udp4Test::TearDown();  // the segment, and its TAP device, go first
    ns.reset();
  }

  // Moves the virtual clock in 10 ms steps and gives Linux real time to answer.
  bool Pump(const std::function<bool()> &done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      Run(100000);
      if (done()) return true;
      tap->WaitReadable(2ms);
    }
    return done();
  }

  EFI_HANDLE dhcpImage = nullptr;
  host::TapPort *tap = nullptr;
  std::unique_ptr<host::NetNamespace> ns;
  std::unique_ptr<host::ChildProcess> dnsmasq;
  std::string leaseFile, pidFile;
};

TEST_F(Dhcp4LinuxTest, ALeaseFromDnsmasq) {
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
      << "no lease; Linux got " << tap->Counts().toLinux << " frames, sent " << tap->Counts().fromLinux;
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

}  // namespace
}  // namespace dhcptest
