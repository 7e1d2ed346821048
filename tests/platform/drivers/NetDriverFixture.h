// NetDriverTest: the deferred-call, MNP and ARP drivers loaded into the host firmware over a
// virtual Ethernet segment with one NIC and one scripted peer, as a platform would stack
// them: ConnectController on the NIC starts MNP, then ARP.
//
// Tokens and resolved events in these tests behave as Tessaline's: TPL_NOTIFY notifications
// that only queue a deferred call at TPL_CALLBACK (Completion counts both).
#pragma once

#include <uefi/protocol/Arp.h>
#include <uefi/protocol/ManagedNetwork.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/host/net/EthernetSegment.h"
#include "tests/support/FirmwareTest.h"

namespace nettest {

inline constexpr host::MacAddress kNicMac = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x01};
inline constexpr host::MacAddress kPeerMac = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x09};
inline constexpr host::MacAddress kOtherMac = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x33};
inline constexpr UINT8 kStationIp[4] = {192, 0, 2, 1};
inline constexpr UINT8 kPeerIp[4] = {192, 0, 2, 9};
inline constexpr UINT8 kSilentIp[4] = {192, 0, 2, 77};

// The configuration Tessaline gives its managed-network child, with a type filter of choice.
EFI_MANAGED_NETWORK_CONFIG_DATA MnpConfig(UINT16 type);

// An event whose notification (TPL_NOTIFY) counts and queues a deferred call that counts.
class Completion {
 public:
  Completion();
  ~Completion();
  Completion(const Completion &) = delete;
  Completion &operator=(const Completion &) = delete;
  EFI_EVENT Event() const { return event_; }
  int notified = 0;
  int deferred = 0;

 private:
  static VOID EFIAPI Notify(EFI_EVENT Event, VOID *Context);
  static VOID EFIAPI Deferred(VOID *Context);
  EFI_EVENT event_ = nullptr;
};

// A managed-network token with its own completion.
struct MnpToken {
  MnpToken() {
    token.Event = done.Event();
    token.Status = EFI_NOT_READY;
  }
  Completion done;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN token{};
};

// An ARP packet for IPv4 over Ethernet (28 bytes).
std::vector<uint8_t> ArpPacket(uint16_t op, const host::MacAddress &sha, const UINT8 *spa, const host::MacAddress &tha,
                               const UINT8 *tpa);

class NetDriverTest : public FirmwareTest {
 protected:
  NetDriverTest() = default;
  explicit NetDriverTest(const host::FirmwareConfig &config) : FirmwareTest(config) {}
  void SetUp() override;
  void TearDown() override;

  EFI_HANDLE LoadDriver(EFI_IMAGE_ENTRY_POINT entry);
  // Plugs the drivers onto the NIC; set withArp false before SetUp for MNP alone.
  EFI_STATUS Connect();
  EFI_HANDLE Nic() const { return nic->Handle(); }

  // A child of the NIC's service binding, with its protocol fetched; destroyed at TearDown
  // if the test leaves it.
  template <typename Protocol>
  Protocol *CreateChild(const EFI_GUID &binding, const EFI_GUID &protocol, EFI_HANDLE *child = nullptr);
  EFI_STATUS DestroyChild(const EFI_GUID &binding, EFI_HANDLE child);
  EFI_MANAGED_NETWORK_PROTOCOL *MnpChild(EFI_HANDLE *child = nullptr) {
    return CreateChild<EFI_MANAGED_NETWORK_PROTOCOL>(gEfiManagedNetworkServiceBindingProtocolGuid,
                                                     gEfiManagedNetworkProtocolGuid, child);
  }
  // An ARP child configured for kStationIp.
  EFI_ARP_PROTOCOL *ArpChild(EFI_HANDLE *child = nullptr);

  // Moves the virtual clock on in steps of 10 ms, so the drivers' timers run.
  void Run(uint64_t duration);
  // The frames the peer has seen of one EtherType.
  std::vector<host::Frame> PeerFrames(uint16_t type);

  bool withArp = true;
  // The NIC SetUp makes (SnpQuirks::Uboot() for U-Boot's).
  host::NicOptions nicOptions;
  std::unique_ptr<host::EthernetSegment> segment;
  host::VirtualNic *nic = nullptr;
  host::ScriptedPeer *peer = nullptr;
  EFI_HANDLE dpcImage = nullptr;
  EFI_HANDLE mnpImage = nullptr;
  EFI_HANDLE arpImage = nullptr;

 private:
  struct Child {
    EFI_GUID binding;
    EFI_HANDLE handle;
  };
  std::vector<Child> children_;
};

// The firmwares a driver test runs over: the host firmware as it is, and the host firmware
// with every switch of U-Boot's boot services and of its NIC on (docs/firmware-differences.md).
enum class NetFirmware { Host, Uboot };

host::FirmwareConfig NetFirmwareConfig(NetFirmware firmware);
host::SnpQuirks NetFirmwareNic(NetFirmware firmware);
std::string NetFirmwareName(const ::testing::TestParamInfo<NetFirmware> &info);
inline void PrintTo(NetFirmware firmware, std::ostream *out) {
  *out << (firmware == NetFirmware::Uboot ? "U-Boot-like" : "host");
}

// A fixture of NetDriverTest's family (one whose constructor takes the firmware's
// configuration) once over each firmware: write the tests with TEST_P, then
//   INSTANTIATE_TEST_SUITE_P(, MyTest, NET_FIRMWARES, NetFirmwareName);
// The parameter comes first among the bases, so that the firmware is made with it.
template <typename Fixture>
class OverNetFirmware : public ::testing::WithParamInterface<NetFirmware>, public Fixture {
 protected:
  OverNetFirmware() : Fixture(NetFirmwareConfig(GetParam())) { this->nicOptions.quirks = NetFirmwareNic(GetParam()); }
  // U-Boot's NIC has no receive filters: what a test learns from the NIC's filter settings,
  // or needs a promiscuous child for, it learns on the host's only.
  bool NicHasFilters() const { return !this->nicOptions.quirks.noReceiveFilters; }
};

using NetDriverOverFirmwareTest = OverNetFirmware<NetDriverTest>;

#define NET_FIRMWARES ::testing::Values(nettest::NetFirmware::Host, nettest::NetFirmware::Uboot)

template <typename Protocol>
Protocol *NetDriverTest::CreateChild(const EFI_GUID &binding, const EFI_GUID &protocol, EFI_HANDLE *child) {
  EFI_SERVICE_BINDING_PROTOCOL *sb = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Nic(), &binding, reinterpret_cast<VOID **>(&sb)))) return nullptr;
  EFI_HANDLE handle = nullptr;
  if (EFI_ERROR(sb->CreateChild(sb, &handle))) return nullptr;
  children_.push_back({binding, handle});
  Protocol *p = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(handle, &protocol, reinterpret_cast<VOID **>(&p)))) return nullptr;
  if (child != nullptr) *child = handle;
  return p;
}

}  // namespace nettest
