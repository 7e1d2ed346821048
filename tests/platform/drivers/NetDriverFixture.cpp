/*
 * Builds the driver stack for a test and takes it down in reverse. SetUp loads the images and
 * makes the segment; Connect then starts the drivers on the NIC, and children made through its
 * service bindings are recorded in children_. A test injects frames, lets Run advance the virtual
 * clock, and collects the drivers' answers with PeerFrames. TearDown keeps the order children,
 * segment, images, so that nothing is unloaded while still in use.
 */
#include "tests/platform/drivers/NetDriverFixture.h"

#include <cstring>

#include "lib/base/Globals.h"
#include "net/lib/NetDpc.h"
#include "net/wire/ArpWire.h"
#include "platform/drivers/arp/ArpDriver.h"
#include "platform/drivers/dpc/DpcDriver.h"
#include "platform/drivers/mnp/MnpDriver.h"

namespace nettest {

EFI_MANAGED_NETWORK_CONFIG_DATA MnpConfig(UINT16 type) {
  EFI_MANAGED_NETWORK_CONFIG_DATA c{};
  c.ProtocolTypeFilter = type;
  c.EnableUnicastReceive = TRUE;
  c.EnableMulticastReceive = TRUE;
  c.EnableBroadcastReceive = TRUE;
  c.FlushQueuesOnReset = TRUE;
  return c;
}

Completion::Completion() {
  EXPECT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Notify, this, &event_), EFI_SUCCESS);
}
Completion::~Completion() {
  if (event_ != nullptr) gBS->CloseEvent(event_);
}
// Counts at TPL_NOTIFY and leaves the rest to the queued call, so notified can run ahead of
// deferred until that call is dispatched.
VOID EFIAPI Completion::Notify(EFI_EVENT, VOID *Context) {
  auto *c = static_cast<Completion *>(Context);
  ++c->notified;
  EXPECT_EQ(DpcQueue(TPL_CALLBACK, Deferred, c), EFI_SUCCESS);
}
VOID EFIAPI Completion::Deferred(VOID *Context) { ++static_cast<Completion *>(Context)->deferred; }

std::vector<uint8_t> ArpPacket(uint16_t op, const host::MacAddress &sha, const UINT8 *spa, const host::MacAddress &tha,
                               const UINT8 *tpa) {
  // The 8-byte fixed header and two address pairs of 6 + 4 bytes: 8 + 2 * 10 = 28.
  std::vector<uint8_t> p(ArpIpv4PacketSize(ETHER_ADDRESS_SIZE));
  const ARP_IPV4_VIEW packet = {op, sha.data(), spa, tha.data(), tpa};
  EXPECT_EQ(ArpWireEmit(p.data(), UINT32(p.size()), ARP_HARDWARE_ETHERNET, ETHER_ADDRESS_SIZE, packet), p.size());
  return p;
}

host::FirmwareConfig NetFirmwareConfig(NetFirmware firmware) {
  host::FirmwareConfig config;
  if (firmware == NetFirmware::Uboot) config.quirks = host::FirmwareQuirks::Uboot();
  return config;
}

host::SnpQuirks NetFirmwareNic(NetFirmware firmware) {
  return firmware == NetFirmware::Uboot ? host::SnpQuirks::Uboot() : host::SnpQuirks{};
}

// gtest takes only letters, digits and underscores in a test name, so this cannot reuse PrintTo's
// "U-Boot-like".
std::string NetFirmwareName(const ::testing::TestParamInfo<NetFirmware> &info) {
  return info.param == NetFirmware::Uboot ? "Uboot" : "Host";
}

void NetDriverTest::SetUp() {
  dpcImage = LoadDriver(DpcDriverEntry);
  mnpImage = LoadDriver(MnpDriverEntry);
  if (withArp) arpImage = LoadDriver(ArpDriverEntry);
  segment = std::make_unique<host::EthernetSegment>(fw);
  nic = &segment->AddNic(kNicMac, nicOptions);
  peer = &segment->AddPeer(kPeerMac);
}

void NetDriverTest::TearDown() {
  for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
    EFI_SERVICE_BINDING_PROTOCOL *sb = nullptr;
    // Children of a service that is gone went with it.
    if (!EFI_ERROR(gBS->HandleProtocol(Nic(), &it->binding, reinterpret_cast<VOID **>(&sb))))
      sb->DestroyChild(sb, it->handle);
  }
  children_.clear();
  segment.reset();  // uninstalls the NIC: the drivers on it stop
  // arpImage is null when withArp was false, or when a test unloaded the driver itself and cleared
  // the member.
  for (EFI_HANDLE image : {arpImage, mnpImage, dpcImage})
    if (image != nullptr) EXPECT_EQ(fw.Images().Unload(image), EFI_SUCCESS);
  FirmwareTest::TearDown();
}

EFI_HANDLE NetDriverTest::LoadDriver(EFI_IMAGE_ENTRY_POINT entry) {
  EFI_HANDLE image = fw.CreateImageHandle();
  // The entry point is called directly below, not through StartImage, so the image has to be
  // marked started by hand.
  fw.Images().MarkStarted(image);
  EXPECT_EQ(entry(image, systemTable), EFI_SUCCESS);
  return image;
}

EFI_STATUS NetDriverTest::Connect() { return gBS->ConnectController(Nic(), nullptr, nullptr, TRUE); }

EFI_STATUS NetDriverTest::DestroyChild(const EFI_GUID &binding, EFI_HANDLE child) {
  EFI_SERVICE_BINDING_PROTOCOL *sb = nullptr;
  EFI_STATUS status = gBS->HandleProtocol(Nic(), &binding, reinterpret_cast<VOID **>(&sb));
  if (EFI_ERROR(status)) return status;
  status = sb->DestroyChild(sb, child);
  // A failed destroy keeps the record, so TearDown tries the child again.
  if (!EFI_ERROR(status))
    std::erase_if(children_, [child](const Child &c) { return c.handle == child; });
  return status;
}

EFI_ARP_PROTOCOL *NetDriverTest::ArpChild(EFI_HANDLE *child) {
  auto *arp = CreateChild<EFI_ARP_PROTOCOL>(gEfiArpServiceBindingProtocolGuid, gEfiArpProtocolGuid, child);
  if (arp == nullptr) return nullptr;
  UINT8 station[4];
  std::memcpy(station, kStationIp, 4);
  // Zero for the entry time-out, retry count and retry time-out asks for the driver's defaults.
  EFI_ARP_CONFIG_DATA config{ARP_PROTOCOL_IPV4, ARP_IPV4_ADDRESS_SIZE, station, 0, 0, 0};
  EXPECT_EQ(arp->Configure(arp, &config), EFI_SUCCESS);
  return arp;
}

void NetDriverTest::Run(uint64_t duration) {
  constexpr uint64_t kStep = 100000;  // 10 ms
  // Rounds up to whole steps: a duration of 150000 gives two, 20 ms, and 0 gives none.
  for (uint64_t done = 0; done < duration; done += kStep) fw.AdvanceTime(kStep);
}

std::vector<host::Frame> NetDriverTest::PeerFrames(uint16_t type) {
  std::vector<host::Frame> out;
  // TakeAll empties the peer's queue, so frames of other types are discarded here and a second
  // call sees only newer ones.
  for (host::Frame &f : peer->TakeAll()) {
    uint16_t t = 0;
    if (host::FrameEtherType(f, &t) && t == type) out.push_back(std::move(f));
  }
  return out;
}

}  // namespace nettest
