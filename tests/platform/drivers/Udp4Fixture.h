// Udp4Test: our UDP driver over Tessaline, MNP and ARP on the virtual segment, connected to
// the NIC as a platform would (ConnectController), the peer at 192.0.2.9 answering ARP and
// keeping every IPv4 frame it sees. Children are made through the NIC's UDP4 service
// binding; tokens, configurations and the peer's datagrams are built here.
#pragma once

#include <uefi/protocol/Udp4.h>

#include <vector>

#include "tests/net/ip4/Ip4ChildFixture.h"

namespace udptest {

using ip4test::Bytes;
using ip4test::Ip;

inline constexpr uint16_t kStationPort = 1234;
inline constexpr uint16_t kPeerPort = 5678;

EFI_UDP4_CONFIG_DATA StaticConfig(uint32_t station = ip4test::kStation, uint16_t port = kStationPort,
                                  uint32_t mask = ip4test::kMask);

// One Transmit: the token, its completion and the caller's data in fragments.
class UdpTx {
 public:
  UdpTx(const Bytes &data, size_t pieces = 1);
  UdpTx(const UdpTx &) = delete;
  UdpTx &operator=(const UdpTx &) = delete;
  // Sends to address:port through the session data (the configured remote end otherwise).
  void To(uint32_t address, uint16_t port, uint16_t sourcePort = 0);
  EFI_UDP4_COMPLETION_TOKEN *Token() { return &token; }
  EFI_UDP4_TRANSMIT_DATA &Tx() { return *reinterpret_cast<EFI_UDP4_TRANSMIT_DATA *>(storage_.data()); }

  nettest::Completion done;
  EFI_UDP4_COMPLETION_TOKEN token{};
  EFI_UDP4_SESSION_DATA session{};
  EFI_IPv4_ADDRESS gateway{};

 private:
  std::vector<uint64_t> storage_;
  Bytes data_;
};

// One Receive.
class UdpRx {
 public:
  UdpRx();
  UdpRx(const UdpRx &) = delete;
  UdpRx &operator=(const UdpRx &) = delete;
  EFI_UDP4_COMPLETION_TOKEN *Token() { return &token; }
  EFI_UDP4_RECEIVE_DATA *Rx() const { return token.Packet.RxData; }
  Bytes Data() const;
  void Recycle();

  nettest::Completion done;
  EFI_UDP4_COMPLETION_TOKEN token{};
};

// What a UDP datagram the peer saw holds; checksumOk says it verified over the pseudo-header
// (or carried none).
struct SeenUdp {
  uint32_t srcIp = 0, dstIp = 0;
  uint16_t srcPort = 0, dstPort = 0;
  uint16_t checksum = 0;
  bool checksumOk = false;
  Bytes data;
};
std::optional<SeenUdp> DecodeUdp(const ip4test::Seen &seen);

class Udp4Test : public ip4test::Ip4DriverTest {
 protected:
  Udp4Test() = default;
  // uboot: the firmware's and the NIC's U-Boot switches.
  explicit Udp4Test(bool uboot);
  void SetUp() override;
  void TearDown() override;

  EFI_UDP4_PROTOCOL *NewChild(EFI_HANDLE *handle = nullptr) {
    return CreateChild<EFI_UDP4_PROTOCOL>(gEfiUdp4ServiceBindingProtocolGuid, gEfiUdp4ProtocolGuid, handle);
  }
  // A child configured with StaticConfig.
  EFI_UDP4_PROTOCOL *ConfiguredChild(const EFI_UDP4_CONFIG_DATA &config = StaticConfig());
  // A datagram from the peer (srcIp kPeer unless given) to the NIC, and time for it to climb.
  void PeerSends(uint16_t srcPort, uint32_t dstIp, uint16_t dstPort, const Bytes &data, uint32_t srcIp = ip4test::kPeer);
  // The UDP datagrams the peer saw since the last look.
  std::vector<SeenUdp> PeerReceived();
  UINT32 UdpDropped(NET_DROP_REASON reason) const;

  EFI_HANDLE udpImage = nullptr;
};

}  // namespace udptest
