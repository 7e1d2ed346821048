// The fixture of the segment tests: a firmware (FirmwareTest checks it ends clean), one
// segment, and helpers for what a network driver does to a NIC.
#pragma once

#include <uefi/protocol/SimpleNetwork.h>

#include <memory>
#include <vector>

#include "platform/host/net/EthernetSegment.h"
#include "tests/support/FirmwareTest.h"

inline constexpr host::MacAddress kMacA = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0a};
inline constexpr host::MacAddress kMacB = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0b};
inline constexpr host::MacAddress kMacPeer = {0x02, 0x00, 0x00, 0x00, 0x00, 0x99};
inline constexpr host::MacAddress kMacOther = {0x02, 0x00, 0x00, 0x00, 0x00, 0x77};

class SegmentTest : public FirmwareTest {
 protected:
  // Start, Initialize and the given filters, as a driver binding a NIC does.
  static void BringUp(host::VirtualNic &nic, UINT32 filters = EFI_SIMPLE_NETWORK_RECEIVE_UNICAST |
                                                               EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST) {
    EFI_SIMPLE_NETWORK_PROTOCOL *snp = nic.Snp();
    ASSERT_EQ(snp->Start(snp), EFI_SUCCESS);
    ASSERT_EQ(snp->Initialize(snp, 0, 0), EFI_SUCCESS);
    ASSERT_EQ(snp->ReceiveFilters(snp, filters, 0, FALSE, 0, nullptr), EFI_SUCCESS);
  }

  // A frame of `size` bytes from src to dst with a recognisable payload.
  static host::Frame MakeFrame(const host::MacAddress &dst, const host::MacAddress &src, size_t size = 60,
                               uint8_t fill = 0x5a) {
    std::vector<uint8_t> payload(size >= host::kEthernetHeaderSize ? size - host::kEthernetHeaderSize : 0, fill);
    host::Frame frame = host::BuildFrame(dst, src, 0x88b5, payload);
    frame.resize(size);
    return frame;
  }

  // Every frame queued on nic, through SNP Receive.
  static std::vector<host::Frame> Drain(host::VirtualNic &nic) {
    std::vector<host::Frame> frames;
    EFI_SIMPLE_NETWORK_PROTOCOL *snp = nic.Snp();
    for (int i = 0; i < 10000; ++i) {
      host::Frame buffer(2048);
      UINTN size = buffer.size();
      if (snp->Receive(snp, nullptr, &size, buffer.data(), nullptr, nullptr, nullptr) != EFI_SUCCESS) break;
      buffer.resize(size);
      frames.push_back(std::move(buffer));
    }
    return frames;
  }

  // The segment goes before the fixture checks the firmware: its NICs' events would count
  // as left open.
  void TearDown() override {
    segmentOwner.reset();
    FirmwareTest::TearDown();
  }

  std::unique_ptr<host::EthernetSegment> segmentOwner = std::make_unique<host::EthernetSegment>(fw);
  host::EthernetSegment &segment = *segmentOwner;
};
