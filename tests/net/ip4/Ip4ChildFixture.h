// Children driven through their EFI_IP4_PROTOCOL, as a driver above IPv4 (UDP, DHCP) drives
// them: tokens with their own completions and the caller's data, configurations, and the
// fixture Ip4ChildTest, Ip4DriverTest with the stack connected and children made through
// the service binding.
#pragma once

#include <uefi/protocol/Ip4.h>

#include <vector>

#include "tests/net/ip4/Ip4DriverFixture.h"

namespace ip4test {

EFI_IPv4_ADDRESS Addr(uint32_t address);
uint32_t HostOrder(const EFI_IPv4_ADDRESS &address);

// The fragment tables of IPv4's and UDP's tokens share one layout (length, then buffer).
// Storage zeroed for a TRANSMIT_DATA record whose table holds Pieces entries, in words.
template <typename TRANSMIT_DATA, typename FRAGMENT>
std::vector<uint64_t> TransmitStorage(size_t Pieces) {
  return std::vector<uint64_t>((sizeof(TRANSMIT_DATA) + (Pieces - 1) * sizeof(FRAGMENT) + 7) / 8, 0);
}
// Table's Pieces entries over Data in about equal parts (the last one takes the rest).
template <typename FRAGMENT>
void SpreadOver(FRAGMENT *Table, size_t Pieces, Bytes &Data) {
  const size_t step = Data.size() / Pieces;
  for (size_t i = 0, at = 0; i < Pieces; ++i, at += step) {
    Table[i].FragmentBuffer = Data.data() + at;
    Table[i].FragmentLength = UINT32(i + 1 < Pieces ? step : Data.size() - at);
  }
}
// The bytes a received datagram's table points at, in order.
template <typename FRAGMENT>
Bytes Gathered(const FRAGMENT *Table, UINT32 Count) {
  Bytes out;
  for (UINT32 i = 0; i < Count; ++i) {
    const auto *bytes = static_cast<const uint8_t *>(Table[i].FragmentBuffer);
    out.insert(out.end(), bytes, bytes + Table[i].FragmentLength);
  }
  return out;
}

// A child with a static address (UseDefaultAddress FALSE) and the usual filters.
EFI_IP4_CONFIG_DATA StaticConfig(uint8_t protocol, uint32_t address, uint32_t mask = kMask);

// One Transmit: the token, its completion and the caller's data, cut into fragments.
class TxToken {
 public:
  // Data in `pieces` fragments of about equal size (the last one takes the rest).
  TxToken(uint32_t destination, const Bytes &data, size_t pieces = 1);
  TxToken(const TxToken &) = delete;
  TxToken &operator=(const TxToken &) = delete;

  EFI_IP4_COMPLETION_TOKEN *Token() { return &token; }
  EFI_IP4_TRANSMIT_DATA &Tx() { return *reinterpret_cast<EFI_IP4_TRANSMIT_DATA *>(txStorage_.data()); }
  void Override(const EFI_IP4_OVERRIDE_DATA &data);
  void Options(const Bytes &options);
  Bytes &Data() { return data_; }

  nettest::Completion done;
  EFI_IP4_COMPLETION_TOKEN token{};

 private:
  std::vector<uint64_t> txStorage_;  // the transmit data with its fragment table
  Bytes data_;
  Bytes options_;
  EFI_IP4_OVERRIDE_DATA override_{};
};

// One Receive: the token and its completion; the data it got.
class RxToken {
 public:
  RxToken();
  RxToken(const RxToken &) = delete;
  RxToken &operator=(const RxToken &) = delete;

  EFI_IP4_COMPLETION_TOKEN *Token() { return &token; }
  EFI_IP4_RECEIVE_DATA *Rx() const { return token.Packet.RxData; }
  // The datagram's data, its fragments one after the other.
  Bytes Data() const;
  // Gives the datagram back (its RecycleSignal).
  void Recycle();

  nettest::Completion done;
  EFI_IP4_COMPLETION_TOKEN token{};
};

class Ip4ChildTest : public Ip4DriverTest {
 protected:
  Ip4ChildTest() = default;
  explicit Ip4ChildTest(const host::FirmwareConfig &config) : Ip4DriverTest(config) {}
  void SetUp() override;

  // A new child of the NIC's service; destroyed at TearDown if the test leaves it.
  EFI_IP4_PROTOCOL *NewChild(EFI_HANDLE *handle = nullptr);
  static IP4_INSTANCE_DATA *InstanceOf(EFI_IP4_PROTOCOL *ip4) { return Ip4InstanceFromProtocol(ip4); }
};

}  // namespace ip4test
