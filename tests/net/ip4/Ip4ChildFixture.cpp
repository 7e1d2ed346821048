/*
 * Builds the tokens and configurations a test hands to an IPv4 child, and takes the results apart
 * again. Each token object ties its EFI token to its own completion's event and starts at
 * EFI_NOT_READY, so a finished token can be told from a running one. The transmit record points
 * into its TxToken's own members, so that object has to outlive the Transmit.
 */
#include "tests/net/ip4/Ip4ChildFixture.h"

#include <algorithm>
#include <cstring>

namespace ip4test {

EFI_IPv4_ADDRESS Addr(uint32_t address) {
  EFI_IPv4_ADDRESS a;
  for (int i = 0; i < 4; ++i) a.Addr[i] = uint8_t(address >> (24 - 8 * i));
  return a;
}

uint32_t HostOrder(const EFI_IPv4_ADDRESS &a) {
  return (uint32_t(a.Addr[0]) << 24) | (uint32_t(a.Addr[1]) << 16) | (uint32_t(a.Addr[2]) << 8) | a.Addr[3];
}

EFI_IP4_CONFIG_DATA StaticConfig(uint8_t protocol, uint32_t address, uint32_t mask) {
  EFI_IP4_CONFIG_DATA config = {};
  config.DefaultProtocol = protocol;
  config.StationAddress = Addr(address);
  config.SubnetMask = Addr(mask);
  config.TimeToLive = 64;
  return config;
}

TxToken::TxToken(uint32_t destination, const Bytes &data, size_t pieces) : data_(data) {
  // Zero pieces would divide by zero in SpreadOver and wrap the Pieces - 1 of TransmitStorage.
  pieces = std::max<size_t>(pieces, 1);
  txStorage_ = TransmitStorage<EFI_IP4_TRANSMIT_DATA, EFI_IP4_FRAGMENT_DATA>(pieces);
  EFI_IP4_TRANSMIT_DATA &tx = Tx();
  tx.DestinationAddress = Addr(destination);
  tx.TotalDataLength = UINT32(data_.size());
  tx.FragmentCount = UINT32(pieces);
  // Ten bytes in three pieces become fragments of 3, 3 and 4 bytes.
  SpreadOver(tx.FragmentTable, pieces, data_);
  token.Event = done.Event();
  token.Status = EFI_NOT_READY;
  token.Packet.TxData = &tx;
}

void TxToken::Override(const EFI_IP4_OVERRIDE_DATA &data) {
  override_ = data;
  Tx().OverrideData = &override_;
}

void TxToken::Options(const Bytes &options) {
  options_ = options;
  Tx().OptionsLength = UINT32(options_.size());
  Tx().OptionsBuffer = options_.empty() ? nullptr : options_.data();
}

RxToken::RxToken() {
  token.Event = done.Event();
  token.Status = EFI_NOT_READY;
}

Bytes RxToken::Data() const {
  const EFI_IP4_RECEIVE_DATA *rx = Rx();
  return rx == nullptr ? Bytes() : Gathered(rx->FragmentTable, rx->FragmentCount);
}

void RxToken::Recycle() {
  ASSERT_NE(Rx(), nullptr);
  EXPECT_EQ(gBS->SignalEvent(Rx()->RecycleSignal), EFI_SUCCESS);
  // Cleared because the datagram belongs to the driver again; Data() is empty from here on and a
  // second Recycle fails the assertion above.
  token.Packet.RxData = nullptr;
}

void Ip4ChildTest::SetUp() {
  Ip4DriverTest::SetUp();
  ASSERT_EQ(Connect(), EFI_SUCCESS);
}

EFI_IP4_PROTOCOL *Ip4ChildTest::NewChild(EFI_HANDLE *handle) {
  EFI_IP4_PROTOCOL *ip4 = CreateChild<EFI_IP4_PROTOCOL>(gEfiIp4ServiceBindingProtocolGuid, gEfiIp4ProtocolGuid, handle);
  EXPECT_NE(ip4, nullptr);
  return ip4;
}

}  // namespace ip4test
