// Ip4DriverTest: Tessaline loaded with our deferred-call, MNP and ARP drivers into the host
// firmware, over a virtual segment with one NIC and one scripted peer (192.0.2.9) that
// answers ARP for itself (and for arpAnswers) and keeps every IPv4 frame it sees. Connect()
// binds the stack to the NIC as a platform would (ConnectController). The station address
// comes the way a DHCP lease brings it, without DHCP on the wire; children are bound through
// the driver's own operations.
#pragma once

#include <vector>

#include "net/ip4/Ip4Impl.h"
#include "tests/net/ip4/Ip4TestWire.h"
#include "tests/platform/drivers/NetDriverFixture.h"

namespace ip4test {

inline constexpr uint32_t kStation = Ip(192, 0, 2, 1);
inline constexpr uint32_t kPeer = Ip(192, 0, 2, 9);
inline constexpr uint32_t kMask = Ip(255, 255, 255, 0);
inline constexpr uint32_t kRemote = Ip(198, 51, 100, 7);  // behind the peer as gateway

class Ip4DriverTest : public nettest::NetDriverTest {
 protected:
  Ip4DriverTest() = default;
  explicit Ip4DriverTest(const host::FirmwareConfig &config) : NetDriverTest(config) {}
  void SetUp() override;
  void TearDown() override;

  IP4_SERVICE_DATA *Service(EFI_HANDLE nic = nullptr) const;
  // The station address on the primary interface as a DHCP lease puts it there: its subnet
  // route, a default route through the gateway unless it is 0, the service ready.
  void SetAddress(uint32_t address = kStation, uint32_t mask = kMask, uint32_t gateway = kPeer,
                  EFI_HANDLE controller = nullptr);

  // Sends payload from the service itself (no instance) with Ip4SendDatagram and lets 200 ms
  // pass; returns its status. The completion's status lands in sendStatus.
  EFI_STATUS SendFromService(uint32_t dst, uint8_t protocol, const Bytes &payload, const Bytes &options = {},
                             uint32_t src = 0, uint32_t gateway = 0, EFI_HANDLE controller = nullptr);

  // A child bound to the default address with this configuration (DefaultProtocol and so on).
  IP4_INSTANCE_DATA *BoundChild(const EFI_IP4_CONFIG_DATA &config, EFI_HANDLE *handle = nullptr);
  static EFI_IP4_CONFIG_DATA ConfigFor(uint8_t protocol);
  // The datagrams queued on a child, payload bytes each.
  static std::vector<Bytes> Queued(IP4_INSTANCE_DATA *instance);

  // A frame from the peer to the NIC, and the time MNP needs to take it (Put: no time).
  void Inject(Datagram datagram);
  void Put(Datagram datagram);
  // The IPv4 frames the peer saw, decoded; they are taken.
  std::vector<Seen> Sent();

  UINT32 Dropped(NET_DROP_REASON reason) const;
  UINT64 DroppedTotal() const;

  EFI_HANDLE ip4Image = nullptr;
  std::vector<host::Frame> peerFrames;
  // Further addresses the peer answers ARP for, with the MAC it gives for each (a second
  // router on the segment; set the peer promiscuous to see what is sent to it).
  std::vector<std::pair<uint32_t, host::MacAddress>> arpAnswers;
  EFI_STATUS sendStatus = EFI_NOT_READY;
  int sendsDone = 0;

 private:
  static VOID SendDone(IP4_INSTANCE_DATA *instance, NET_BUFFER *packet, EFI_STATUS status, INTN flags, VOID *context);
};

}  // namespace ip4test
