// The driver binding and the service's life on the host firmware, and on one with U-Boot's
// switches on (its NIC included): Supported and Start over our MNP and ARP, the
// managed-network child's settings, the posted receive, the tick on the virtual clock, every
// case of Stop, children through the service binding, two controllers and one identification
// counter, and unloading.
#include <uefi/protocol/Ip4Config2.h>

#include <string>

#include "net/ip4/Ip4Driver.h"
#include "net/ip4/Ip4DriverName.h"
#include "net/ip4/Ip4Link.h"
#include "net/ip4/Ip4Reassembly.h"
#include "tests/net/ip4/Ip4DriverFixture.h"

namespace ip4test {
namespace {

// Every test over the host firmware and over one with U-Boot's switches on; the parameter comes
// first among the bases, so that the firmware is made with it.
class Ip4BindingTest : public ::testing::WithParamInterface<nettest::NetFirmware>, public Ip4DriverTest {
 protected:
  Ip4BindingTest() : Ip4DriverTest(nettest::NetFirmwareConfig(GetParam())) {
    nicOptions.quirks = nettest::NetFirmwareNic(GetParam());
  }
};

TEST_P(Ip4BindingTest, StartOverMnpAndArpBuildsTheService) {
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  IP4_SERVICE_DATA *service = Service();
  ASSERT_NE(service, nullptr);
  VOID *config2 = nullptr;
  EXPECT_EQ(gBS->HandleProtocol(Nic(), &gEfiIp4Config2ProtocolGuid, &config2), EFI_SUCCESS);
  EXPECT_EQ(config2, &service->Config2.ConfigProtocol);

  // The managed-network child as the service set it up.
  EFI_MANAGED_NETWORK_CONFIG_DATA mnp = {};
  ASSERT_EQ(service->MnpProtocol->GetModeData(service->MnpProtocol, &mnp, nullptr), EFI_SUCCESS);
  EXPECT_EQ(mnp.ProtocolTypeFilter, 0x0800);
  EXPECT_EQ(mnp.ReceivedQueueTimeoutValue, 0u);
  EXPECT_EQ(mnp.TransmitQueueTimeoutValue, 0u);
  EXPECT_TRUE(mnp.EnableUnicastReceive && mnp.EnableMulticastReceive && mnp.EnableBroadcastReceive);
  EXPECT_FALSE(mnp.EnablePromiscuousReceive);
  EXPECT_TRUE(mnp.FlushQueuesOnReset);
  EXPECT_FALSE(mnp.EnableReceiveTimestamps);
  EXPECT_FALSE(mnp.DisableBackgroundPolling);

  EXPECT_EQ(service->PayloadMax, 1480u);
  EXPECT_EQ(service->PayloadMaxBase, 1480u);
  EXPECT_NE(service->PrimaryInterface->PendingReceive, nullptr) << "one receive posted";
  EXPECT_EQ(service->ServiceState, ServiceIdle);
  ASSERT_NE(service->MacText, nullptr);
  // The all-systems group is joined.
  EXPECT_FALSE(IsListEmpty(&service->IgmpState.Memberships));
}

TEST_P(Ip4BindingTest, SupportedNeedsBothServiceBindings) {
  EXPECT_EQ(gIp4DriverBinding.Supported(&gIp4DriverBinding, Nic(), nullptr), EFI_UNSUPPORTED) << "no MNP yet";
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  EXPECT_EQ(gIp4DriverBinding.Supported(&gIp4DriverBinding, Nic(), nullptr), EFI_SUCCESS);
  // A second Start finds the service there and changes nothing.
  IP4_SERVICE_DATA *service = Service();
  EXPECT_EQ(gIp4DriverBinding.Start(&gIp4DriverBinding, Nic(), nullptr), EFI_ALREADY_STARTED);
  EXPECT_EQ(Service(), service);
}

class Ip4WithoutArpTest : public Ip4DriverTest {
 protected:
  Ip4WithoutArpTest() { withArp = false; }
};

TEST_F(Ip4WithoutArpTest, NoServiceWithoutArp) {
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  EXPECT_EQ(gIp4DriverBinding.Supported(&gIp4DriverBinding, Nic(), nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(Service(), nullptr);
}

// Every allocation of Start fails once in turn: Start answers the failure and leaves
// nothing behind, and a later Start works.
TEST_P(Ip4BindingTest, EveryFailedAllocationOfStartUnwinds) {
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  ASSERT_EQ(gIp4DriverBinding.Stop(&gIp4DriverBinding, Service()->MnpChild, 0, nullptr), EFI_SUCCESS);
  ASSERT_EQ(Service(), nullptr);
  const size_t stopped = fw.OutstandingAllocations().size();
  int failures = 0;
  for (int nth = 1; nth < 300; ++nth) {
    fw.Allocations().FailNth(nth);
    EFI_STATUS status = gIp4DriverBinding.Start(&gIp4DriverBinding, Nic(), nullptr);
    fw.Allocations().ClearFailures();
    if (!EFI_ERROR(status)) break;
    ++failures;
    EXPECT_EQ(Service(), nullptr) << "failure " << nth;
    EXPECT_EQ(fw.OutstandingAllocations().size(), stopped) << "failure " << nth;
  }
  EXPECT_GT(failures, 5);
  EXPECT_NE(Service(), nullptr);
}

TEST_P(Ip4BindingTest, TheTickAgesReassemblyOnTheVirtualClock) {
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  SetAddress();
  Inject({.id = 5, .mf = true, .srcIp = kPeer, .dstIp = kStation, .payload = Pattern(16)});
  IP4_SERVICE_DATA *service = Service();
  EXPECT_EQ(service->Reassembly.EntryCount, 1u);
  Run((IP4_REASM_LIFE - 2) * 10000000ull);
  EXPECT_EQ(service->Reassembly.EntryCount, 1u);
  Run(3 * 10000000ull);
  EXPECT_EQ(service->Reassembly.EntryCount, 0u);
  EXPECT_EQ(Dropped(NET_DROP_REASON::ReassemblyTimeout), 1u);
}

TEST_P(Ip4BindingTest, LinkUpIsSignalledOncePerReturnOfTheMedium) {
  if (nicOptions.quirks.noMediaDetection) GTEST_SKIP() << "the NIC reports no medium to come back";
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  IP4_SERVICE_DATA *service = Service();
  nettest::Completion up;
  // The configuration makes this event when a child first needs an address.
  service->LinkUpEvent = up.Event();
  Run(3 * 10000000ull);
  EXPECT_EQ(up.notified, 0) << "present all along";
  nic->SetMediaPresent(false);
  Run(3 * 10000000ull);
  EXPECT_EQ(up.notified, 0);
  nic->SetMediaPresent(true);
  Run(3 * 10000000ull);
  EXPECT_EQ(up.notified, 1);
  EXPECT_EQ(up.deferred, 1) << "its deferred call ran at once";
  service->LinkUpEvent = nullptr;
}

// ---- Stop

TEST_P(Ip4BindingTest, StopOfAHandleNobodyOpenedSucceeds) {
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  EFI_HANDLE stranger = fw.CreateImageHandle();
  EXPECT_EQ(gIp4DriverBinding.Stop(&gIp4DriverBinding, stranger, 0, nullptr), EFI_SUCCESS);
  EXPECT_NE(Service(), nullptr);
}

TEST_P(Ip4BindingTest, StopWithChildrenLeftDoesNothingThenFreesTheService) {
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  SetAddress();
  EFI_HANDLE child = nullptr;
  ASSERT_NE(BoundChild(ConfigFor(17), &child), nullptr);
  IP4_SERVICE_DATA *service = Service();
  EXPECT_EQ(gIp4DriverBinding.Stop(&gIp4DriverBinding, service->MnpChild, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Service(), service) << "a child is left: nothing is done";

  // Named children go; the controller's own Stop then frees the service.
  EXPECT_EQ(gIp4DriverBinding.Stop(&gIp4DriverBinding, service->MnpChild, 1, &child), EFI_SUCCESS);
  EXPECT_EQ(service->ChildCount, 0u);
  EXPECT_EQ(gIp4DriverBinding.Stop(&gIp4DriverBinding, service->MnpChild, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Service(), nullptr);
}

TEST_P(Ip4BindingTest, DisconnectingTheNicStopsChildrenAndService) {
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  SetAddress();
  ASSERT_NE(BoundChild(ConfigFor(17)), nullptr);
  ASSERT_NE(BoundChild(ConfigFor(1)), nullptr);
  EXPECT_EQ(gBS->DisconnectController(Nic(), nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Service(), nullptr);
  // And it comes back.
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  EXPECT_NE(Service(), nullptr);
}

TEST_P(Ip4BindingTest, TakingTheArpChildAwayRebuildsThePrimaryInterface) {
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  SetAddress();
  IP4_SERVICE_DATA *service = Service();
  IP4_LINK_IF *old = service->PrimaryInterface;
  ASSERT_NE(old->ArpChild, nullptr);
  EXPECT_EQ(gIp4DriverBinding.Stop(&gIp4DriverBinding, old->ArpChild, 0, nullptr), EFI_SUCCESS);
  IP4_LINK_IF *fresh = service->PrimaryInterface;
  ASSERT_NE(fresh, nullptr);
  EXPECT_FALSE(fresh->Configured) << "no address until the configuration sets one";
  EXPECT_EQ(fresh->ArpChild, nullptr);
  EXPECT_NE(fresh->PendingReceive, nullptr) << "the receive is posted on the new interface";
  EXPECT_NE(service->PrimaryRoutes, nullptr);
  EXPECT_EQ(service->ServiceState, ServiceIdle);
}

TEST_P(Ip4BindingTest, UnloadingArpWhileBoundStopsItsChildrenAndRebuilds) {
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  SetAddress();
  ASSERT_NE(BoundChild(ConfigFor(17)), nullptr);
  // The ARP driver's children go, ours with the primary ARP child among their users.
  EXPECT_EQ(fw.Images().Unload(arpImage), EFI_SUCCESS);
  arpImage = nullptr;
  IP4_SERVICE_DATA *service = Service();
  ASSERT_NE(service, nullptr) << "the managed network is still there";
  EXPECT_EQ(service->ChildCount, 0u);
  ASSERT_NE(service->PrimaryInterface, nullptr);
  EXPECT_EQ(service->PrimaryInterface->ArpChild, nullptr);
  EXPECT_NE(service->PrimaryInterface->PendingReceive, nullptr);
}

// ---- Children

TEST_P(Ip4BindingTest, ChildrenOfAnotherServiceAreRefused) {
  host::VirtualNic &second = segment->AddNic(nettest::kOtherMac);
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  ASSERT_EQ(gBS->ConnectController(second.Handle(), nullptr, nullptr, TRUE), EFI_SUCCESS);
  EFI_SERVICE_BINDING_PROTOCOL *one = &Service()->Binding;
  EFI_SERVICE_BINDING_PROTOCOL *two = &Service(second.Handle())->Binding;
  EFI_HANDLE child = nullptr;
  ASSERT_EQ(two->CreateChild(two, &child), EFI_SUCCESS);
  EXPECT_EQ(one->DestroyChild(one, child), EFI_INVALID_PARAMETER);
  EXPECT_EQ(one->DestroyChild(one, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(one->DestroyChild(one, Nic()), EFI_UNSUPPORTED);
  EXPECT_EQ(two->DestroyChild(two, child), EFI_SUCCESS);
  EXPECT_EQ(one->CreateChild(one, nullptr), EFI_INVALID_PARAMETER);
}

TEST_P(Ip4BindingTest, TwoControllersShareOneIdentificationCounter) {
  host::VirtualNic &second = segment->AddNic(nettest::kOtherMac);
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  ASSERT_EQ(gBS->ConnectController(second.Handle(), nullptr, nullptr, TRUE), EFI_SUCCESS);
  SetAddress();
  SetAddress(Ip(198, 51, 100, 1), kMask, 0, second.Handle());
  // Datagrams of either service draw from the one counter, in turn.
  ASSERT_EQ(SendFromService(IP4_LIMITED_BROADCAST, 17, Pattern(8)), EFI_SUCCESS);
  ASSERT_EQ(SendFromService(IP4_LIMITED_BROADCAST, 17, Pattern(8), {}, 0, 0, second.Handle()), EFI_SUCCESS);
  ASSERT_EQ(SendFromService(IP4_LIMITED_BROADCAST, 17, Pattern(8)), EFI_SUCCESS);
  const std::vector<Seen> sent = Sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].srcIp, kStation);
  EXPECT_EQ(sent[1].srcIp, Ip(198, 51, 100, 1));
  EXPECT_EQ(sent[1].id, UINT16(sent[0].id + 1));
  EXPECT_EQ(sent[2].id, UINT16(sent[0].id + 2));
}

TEST_P(Ip4BindingTest, UnloadWithAndWithoutBoundControllers) {
  // Nothing bound.
  EXPECT_EQ(fw.Images().Unload(ip4Image), EFI_SUCCESS);
  ip4Image = LoadDriver(Ip4ModuleEntry);
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  SetAddress();
  ASSERT_NE(BoundChild(ConfigFor(17)), nullptr);
  EXPECT_EQ(fw.Images().Unload(ip4Image), EFI_SUCCESS);
  ip4Image = nullptr;
  EXPECT_EQ(Service(), nullptr);
  VOID *config2 = nullptr;
  EXPECT_EQ(gBS->HandleProtocol(Nic(), &gEfiIp4Config2ProtocolGuid, &config2), EFI_UNSUPPORTED);
}

TEST_P(Ip4BindingTest, DriverAndChildNames) {
  CHAR16 *name = nullptr;
  EFI_COMPONENT_NAME_PROTOCOL *iso = &gIp4ComponentName;
  EFI_COMPONENT_NAME2_PROTOCOL *rfc = &gIp4ComponentName2;
  ASSERT_EQ(iso->GetDriverName(iso, "eng", &name), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(name)), u"IP4 Network Service Driver");
  EXPECT_EQ(rfc->GetDriverName(rfc, "en-US", &name), EFI_SUCCESS);
  EXPECT_EQ(rfc->GetDriverName(rfc, "fr", &name), EFI_UNSUPPORTED);
  EXPECT_EQ(iso->GetDriverName(iso, "en", &name), EFI_UNSUPPORTED) << "an RFC 4646 code in ISO 639-2 mode";

  ASSERT_EQ(Connect(), EFI_SUCCESS);
  SetAddress(Ip(192, 168, 1, 20), Ip(255, 255, 255, 0), 0);
  EFI_HANDLE mnpChild = Service()->MnpChild;
  EFI_HANDLE idle = nullptr;
  ASSERT_NE((CreateChild<EFI_IP4_PROTOCOL>(gEfiIp4ServiceBindingProtocolGuid, gEfiIp4ProtocolGuid, &idle)), nullptr);
  EFI_HANDLE bound = nullptr;
  ASSERT_NE(BoundChild(ConfigFor(17), &bound), nullptr);
  auto text = [](const CHAR16 *s) { return std::u16string(reinterpret_cast<const char16_t *>(s)); };
  EXPECT_EQ(iso->GetControllerName(iso, mnpChild, nullptr, "eng", &name), EFI_UNSUPPORTED);
  EXPECT_EQ(iso->GetControllerName(iso, Nic(), bound, "eng", &name), EFI_UNSUPPORTED) << "not its managed network";
  ASSERT_EQ(iso->GetControllerName(iso, mnpChild, idle, "eng", &name), EFI_SUCCESS);
  EXPECT_EQ(text(name), u"IPv4 (Not started)");
  ASSERT_EQ(rfc->GetControllerName(rfc, mnpChild, bound, "en", &name), EFI_SUCCESS);
  EXPECT_EQ(text(name), u"IPv4 (SrcIP=192.168.1.20)");
  // The names live until the service goes.
}

}  // namespace
}  // namespace ip4test

namespace ip4test {
namespace {

// A NIC the way U-Boot's simple network protocol is (zero broadcast address, a 1522-byte
// packet size, no media detection, no receive filters): the service still takes 1500 bytes
// as the link's payload, sends broadcasts to all ones and keeps the link up.
TEST_P(Ip4BindingTest, OnAUbootLikeNic) {
  host::NicOptions options;
  options.quirks = host::SnpQuirks::Uboot();
  host::VirtualNic &uboot = segment->AddNic(nettest::kOtherMac, options);
  ASSERT_EQ(gBS->ConnectController(uboot.Handle(), nullptr, nullptr, TRUE), EFI_SUCCESS);
  IP4_SERVICE_DATA *service = Service(uboot.Handle());
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->PayloadMax, 1480u);
  SetAddress(kStation, kMask, 0, uboot.Handle());
  ASSERT_EQ(SendFromService(IP4_LIMITED_BROADCAST, 17, Pattern(8), {}, 0, 0, uboot.Handle()), EFI_SUCCESS);
  const std::vector<Seen> sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].dst, host::kBroadcastMac);
  nettest::Completion up;
  service->LinkUpEvent = up.Event();
  Run(3 * 10000000ull);
  EXPECT_TRUE(service->LinkPresent) << "a NIC that cannot tell is taken as connected";
  EXPECT_EQ(up.notified, 0);
  service->LinkUpEvent = nullptr;
}

INSTANTIATE_TEST_SUITE_P(, Ip4BindingTest, NET_FIRMWARES, nettest::NetFirmwareName);

}  // namespace
}  // namespace ip4test
