// Transmit (header fill, buffer recycling), Receive (sizes, header fields), WaitForPacket,
// the bounded receive queue, the cable, and the NIC's handle and device path.
#include <uefi/protocol/DevicePathNodes.h>

#include <cstring>

#include "tests/platform/host/net/SegmentTest.h"

namespace {

// Drives a virtual NIC through its Simple Network Protocol table and checks the result from the
// other end of an in-memory segment. The fixture puts one NIC and one scripted peer on the segment
// it inherits; what the NIC transmits is read from the peer, and what the peer injects is read
// through Receive or Drain. Tests that need their own ring size, queue limit or lifetime build a
// second segment on the same firmware object, so its boot services serve both. SetUp brings the
// shared NIC up before each test body; a NIC added inside a test stays down unless the test calls
// BringUp itself.
class SnpTransferTest : public SegmentTest {
 protected:
  void SetUp() override { BringUp(nic); }

  host::VirtualNic &nic = segment.AddNic(kMacA);
  host::ScriptedPeer &peer = segment.AddPeer(kMacPeer);
  // Must stay below nic: members are initialised in declaration order, and this one reads nic. The
  // pointer is taken before SetUp brings the NIC up and is used unchanged afterwards.
  EFI_SIMPLE_NETWORK_PROTOCOL *snp = nic.Snp();
};

TEST_F(SnpTransferTest, HeaderFillWritesDestinationSourceAndProtocol) {
  EFI_MAC_ADDRESS dst = host::ToEfiMac(kMacPeer);
  EFI_MAC_ADDRESS src = host::ToEfiMac(kMacOther);
  UINT16 protocol = ETHER_TYPE_ARP;
  // Fourteen zero header bytes, then a four-byte payload. With the header blank, the addresses and
  // type seen at the peer can only come from Transmit's arguments or the NIC's own address.
  uint8_t buffer[ETHER_HEADER_SIZE + 4] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xde, 0xad, 0xbe, 0xef};
  // Without a source the current address goes in.
  ASSERT_EQ(snp->Transmit(snp, ETHER_HEADER_SIZE, sizeof(buffer), buffer, nullptr, &dst, &protocol), EFI_SUCCESS);
  // The same buffer goes out again, so a source address left in it by the first call has to give
  // way to kMacOther.
  ASSERT_EQ(snp->Transmit(snp, ETHER_HEADER_SIZE, sizeof(buffer), buffer, &src, &dst, &protocol), EFI_SUCCESS);
  std::vector<uint8_t> payload = {0xde, 0xad, 0xbe, 0xef};
  // Both frames are taken after both calls although they shared one buffer. The first still shows
  // kMacA only if its bytes were captured before the second Transmit.
  EXPECT_EQ(peer.Take(), host::BuildFrame(kMacPeer, kMacA, ETHER_TYPE_ARP, payload));
  EXPECT_EQ(peer.Take(), host::BuildFrame(kMacPeer, kMacOther, ETHER_TYPE_ARP, payload));
  EXPECT_EQ(peer.Pending(), 0u);
}

TEST_F(SnpTransferTest, GetStatusHandsBackEachTransmitBufferOnceInOrder) {
  // The three frames have equal contents but separate storage, so the order of recycling is judged
  // by pointer.
  host::Frame frames[3] = {MakeFrame(kMacPeer, kMacA), MakeFrame(kMacPeer, kMacA), MakeFrame(kMacPeer, kMacA)};
  UINT32 bits = 0;
  ASSERT_EQ(snp->GetStatus(snp, &bits, nullptr), EFI_SUCCESS);
  EXPECT_EQ(bits & EFI_SIMPLE_NETWORK_TRANSMIT_INTERRUPT, 0u);
  for (host::Frame &f : frames)
    ASSERT_EQ(snp->Transmit(snp, 0, f.size(), f.data(), nullptr, nullptr, nullptr), EFI_SUCCESS);

  // Three transmits show up as one interrupt bit, and reading it clears it. The null third
  // argument takes no buffer back, which is why the loop below still finds all three.
  ASSERT_EQ(snp->GetStatus(snp, &bits, nullptr), EFI_SUCCESS);
  EXPECT_NE(bits & EFI_SIMPLE_NETWORK_TRANSMIT_INTERRUPT, 0u);
  ASSERT_EQ(snp->GetStatus(snp, &bits, nullptr), EFI_SUCCESS);
  EXPECT_EQ(bits & EFI_SIMPLE_NETWORK_TRANSMIT_INTERRUPT, 0u);  // read once

  for (host::Frame &f : frames) {
    VOID *recycled = nullptr;
    ASSERT_EQ(snp->GetStatus(snp, nullptr, &recycled), EFI_SUCCESS);
    EXPECT_EQ(recycled, f.data());
  }
  // A non-null start value, so that the null checked below must have been written by GetStatus.
  VOID *recycled = reinterpret_cast<VOID *>(1);
  ASSERT_EQ(snp->GetStatus(snp, nullptr, &recycled), EFI_SUCCESS);
  EXPECT_EQ(recycled, nullptr);
  EXPECT_EQ(peer.Pending(), 3u);
}

TEST_F(SnpTransferTest, FullTransmitRingIsNotReadyUntilABufferIsRecycled) {
  host::EthernetSegment s(fw);
  host::NicOptions options;
  // A slot stays taken until GetStatus hands its buffer back, even though the frame has already
  // been sent. With two slots the third Transmit is refused, and one GetStatus makes room for
  // exactly one more.
  options.transmitRingSize = 2;
  host::VirtualNic &small = s.AddNic(kMacB, options);
  BringUp(small);
  EFI_SIMPLE_NETWORK_PROTOCOL *p = small.Snp();
  host::Frame f = MakeFrame(kMacPeer, kMacB);
  ASSERT_EQ(p->Transmit(p, 0, f.size(), f.data(), nullptr, nullptr, nullptr), EFI_SUCCESS);
  ASSERT_EQ(p->Transmit(p, 0, f.size(), f.data(), nullptr, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(p->Transmit(p, 0, f.size(), f.data(), nullptr, nullptr, nullptr), EFI_NOT_READY);
  VOID *recycled = nullptr;
  ASSERT_EQ(p->GetStatus(p, nullptr, &recycled), EFI_SUCCESS);
  EXPECT_EQ(p->Transmit(p, 0, f.size(), f.data(), nullptr, nullptr, nullptr), EFI_SUCCESS);
  // Four calls, three frames: the refused one is not counted.
  EXPECT_EQ(small.Statistics().TxTotalFrames, 3u);
}

// The cases sit on the boundaries: one byte short, exact and roomy, for a 60-byte frame, a bare
// 14-byte header and a full 1514-byte frame (14 + 1500).
TEST_F(SnpTransferTest, ReceiveSizesAndHeaderFields) {
  struct Case {
    size_t frame;
    UINTN buffer;
    EFI_STATUS status;
  } cases[] = {
      {60, 59, EFI_BUFFER_TOO_SMALL}, {60, 60, EFI_SUCCESS}, {60, 2048, EFI_SUCCESS},
      {14, 14, EFI_SUCCESS},          {1514, 1513, EFI_BUFFER_TOO_SMALL}, {1514, 1514, EFI_SUCCESS},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.frame) + " bytes into " + std::to_string(c.buffer));
    host::Frame sent = MakeFrame(kMacA, kMacPeer, c.frame, 0x33);
    peer.Inject(sent);
    // Eight guard bytes follow the size that Receive is told. For 60 into 60, buffer[60] is the
    // first of them, so the check for writes past the frame stays inside the vector.
    std::vector<uint8_t> buffer(c.buffer + 8, 0xee);
    UINTN size = c.buffer, header = 0;
    EFI_MAC_ADDRESS src, dst;
    UINT16 protocol = 0;
    ASSERT_EQ(snp->Receive(snp, &header, &size, buffer.data(), &src, &dst, &protocol), c.status);
    // size goes in as the capacity and comes back as the frame length, on failure too: 59 becomes
    // 60, which tells the caller how large a buffer to bring.
    EXPECT_EQ(size, c.frame);
    if (c.status == EFI_BUFFER_TOO_SMALL) {
      // The frame waits for a larger buffer.
      EXPECT_EQ(buffer[0], 0xee);
      // Draining proves the frame was kept whole and also empties the queue; otherwise the next
      // case would receive this frame instead of its own.
      EXPECT_EQ(Drain(nic), std::vector<host::Frame>{sent});
      continue;
    }
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), buffer.begin()));
    EXPECT_EQ(buffer[c.frame], 0xee);  // nothing past the frame
    EXPECT_EQ(header, 14u);
    EXPECT_EQ(host::FromEfiMac(src), kMacPeer);
    EXPECT_EQ(host::FromEfiMac(dst), kMacA);
    // The type is returned as a number in host order, not as the two raw wire bytes.
    EXPECT_EQ(protocol, 0x88b5);
    EXPECT_EQ(nic.ReceiveQueued(), 0u);
  }
  UINTN size = 64;
  uint8_t buffer[64];
  EXPECT_EQ(snp->Receive(snp, nullptr, &size, buffer, nullptr, nullptr, nullptr), EFI_NOT_READY);
}

TEST_F(SnpTransferTest, FullReceiveQueueDropsAndCounts) {
  host::EthernetSegment s(fw);
  host::NicOptions options;
  options.receiveQueueLimit = 4;
  host::VirtualNic &small = s.AddNic(kMacB, options);
  host::ScriptedPeer &p = s.AddPeer(kMacPeer);
  BringUp(small);
  for (uint8_t i = 0; i < 6; ++i) p.Inject(MakeFrame(kMacB, kMacPeer, 60, i));
  std::vector<host::Frame> got = Drain(small);
  ASSERT_EQ(got.size(), 4u);
  // Frames 0 to 5 go into four places. A queue that pushed out its oldest entries would have frame
  // 5 here.
  EXPECT_EQ(got[3], MakeFrame(kMacB, kMacPeer, 60, 3));  // the first four stay
  EXPECT_EQ(small.Statistics().RxDroppedFrames, 2u);
}

TEST_F(SnpTransferTest, WaitForPacketIsReadyWhileAFrameIsQueued) {
  EXPECT_EQ(gBS->CheckEvent(snp->WaitForPacket), EFI_NOT_READY);
  peer.Inject(MakeFrame(kMacA, kMacPeer));
  EXPECT_EQ(gBS->CheckEvent(snp->WaitForPacket), EFI_SUCCESS);
  Drain(nic);
  // Readiness follows the queue and does not latch: once the frame is gone the event is not ready
  // again.
  EXPECT_EQ(gBS->CheckEvent(snp->WaitForPacket), EFI_NOT_READY);
}

TEST_F(SnpTransferTest, WithLatencyWaitForEventAdvancesTheClockToTheArrival) {
  // Firmware time runs in units of 100 ns, so 50000 units are 5 ms.
  constexpr uint64_t kLatency = 5 * 10000;  // 5 ms
  segment.SetLatency(kLatency);
  uint64_t start = fw.Now();
  peer.Inject(MakeFrame(kMacA, kMacPeer, 60, 1));
  peer.Inject(MakeFrame(kMacA, kMacPeer, 60, 2));
  EXPECT_EQ(nic.ReceiveQueued(), 0u);
  UINTN index = 99;
  ASSERT_EQ(gBS->WaitForEvent(1, &snp->WaitForPacket, &index), EFI_SUCCESS);
  EXPECT_EQ(index, 0u);
  // Exact equality is possible because the clock is virtual: the wait moves it to the arrival and
  // no further. Both frames were injected at the same instant, so one wait is enough for the two.
  EXPECT_EQ(fw.Now() - start, kLatency);
  EXPECT_EQ(Drain(nic), (std::vector<host::Frame>{MakeFrame(kMacA, kMacPeer, 60, 1), MakeFrame(kMacA, kMacPeer, 60, 2)}));
}

TEST_F(SnpTransferTest, PulledCableStopsFramesBothWays) {
  host::Frame out = MakeFrame(kMacPeer, kMacA);
  nic.SetMediaPresent(false);
  EXPECT_FALSE(snp->Mode->MediaPresent);
  peer.Inject(MakeFrame(kMacA, kMacPeer));
  // Accepted and lost, and the buffer still comes back.
  ASSERT_EQ(snp->Transmit(snp, 0, out.size(), out.data(), nullptr, nullptr, nullptr), EFI_SUCCESS);
  VOID *recycled = nullptr;
  ASSERT_EQ(snp->GetStatus(snp, nullptr, &recycled), EFI_SUCCESS);
  EXPECT_EQ(recycled, out.data());
  EXPECT_EQ(nic.ReceiveQueued(), 0u);
  EXPECT_EQ(peer.Pending(), 0u);
  EXPECT_EQ(nic.Statistics().TxDroppedFrames, 1u);

  nic.SetMediaPresent(true);
  EXPECT_TRUE(snp->Mode->MediaPresent);
  peer.Inject(MakeFrame(kMacA, kMacPeer));
  ASSERT_EQ(snp->Transmit(snp, 0, out.size(), out.data(), nullptr, nullptr, nullptr), EFI_SUCCESS);
  // Exactly one: the frame injected while the cable was out is lost for good, not delivered late.
  EXPECT_EQ(nic.ReceiveQueued(), 1u);
  EXPECT_EQ(peer.Pending(), 1u);
}

TEST_F(SnpTransferTest, HandleCarriesTheProtocolAndItsDevicePath) {
  host::NicOptions options;
  options.vlanId = 0x0123;
  // The second NIC on the segment, hence index 1 in its path. It is never brought up, so its
  // handle and path have to exist before that.
  host::VirtualNic &tagged = segment.AddNic(kMacB, options);

  VOID *found = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(nic.Handle(), &gEfiSimpleNetworkProtocolGuid, &found), EFI_SUCCESS);
  EXPECT_EQ(found, nic.Snp());
  ASSERT_EQ(gBS->HandleProtocol(tagged.Handle(), &gEfiDevicePathProtocolGuid, &found), EFI_SUCCESS);
  EXPECT_EQ(found, tagged.DevicePath());

  // Vendor(guid, index 1) / MAC(kMacB, Ethernet) / Vlan(0x123) / End
  std::vector<uint8_t> expected = {0x01, 0x04, 24, 0};
  const auto *guid = reinterpret_cast<const uint8_t *>(&host::gHostEthernetSegmentVendorGuid);
  expected.insert(expected.end(), guid, guid + 16);
  // The index 1 as a little-endian 32-bit value ends the vendor node (4 + 16 + 4 = 24 bytes). Then
  // the MAC node begins, 37 bytes long: a 4-byte header, a 32-byte address field and one interface
  // type byte.
  expected.insert(expected.end(), {1, 0, 0, 0, 0x03, 0x0b, 37, 0});
  expected.insert(expected.end(), kMacB.begin(), kMacB.end());
  // Pads the six address bytes to the 32 that the node reserves.
  expected.resize(expected.size() + 26, 0);
  // The first byte, the interface type, still belongs to the MAC node. The VLAN node follows with
  // 0x0123 stored as 23 01, then the end node; the whole path is 24 + 37 + 6 + 4 = 71 bytes.
  expected.insert(expected.end(), {0x01, 0x03, 0x14, 6, 0, 0x23, 0x01, 0x7f, 0xff, 4, 0});
  std::vector<uint8_t> path(tagged.DevicePathSize());
  std::memcpy(path.data(), tagged.DevicePath(), path.size());
  EXPECT_EQ(path, expected);

  // The path leads back to its handle.
  EFI_DEVICE_PATH_PROTOCOL *walk = tagged.DevicePath();
  // LocateDevicePath advances the pointer it is given past the part it matched, so it works on the
  // local walk. Two NICs share the segment here, and the match has to pick the tagged one.
  EFI_HANDLE device = nullptr;
  ASSERT_EQ(gBS->LocateDevicePath(&gEfiSimpleNetworkProtocolGuid, &walk, &device), EFI_SUCCESS);
  EXPECT_EQ(device, tagged.Handle());
}

TEST_F(SnpTransferTest, SegmentGoingAwayUninstallsItsNics) {
  EFI_HANDLE handle = nullptr;
  {
    host::EthernetSegment s(fw);
    handle = s.AddNic(kMacB).Handle();
    VOID *found = nullptr;
    ASSERT_EQ(gBS->HandleProtocol(handle, &gEfiSimpleNetworkProtocolGuid, &found), EFI_SUCCESS);
  }
  VOID *found = nullptr;
  // The handle value outlives its segment. Any failure status passes, since what matters is that
  // the protocol can no longer be found there.
  EXPECT_NE(gBS->HandleProtocol(handle, &gEfiSimpleNetworkProtocolGuid, &found), EFI_SUCCESS);
}

}  // namespace
