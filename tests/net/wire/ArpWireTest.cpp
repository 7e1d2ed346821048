// ARP packets for IPv4: a request and a reply round trip through parse and emit, and one row
// per malformed field, each refused for its own reason without a byte read past the packet.
#include "net/wire/ArpWire.h"

#include "tests/net/wire/WireTestSupport.h"

namespace {

using namespace wiretest;

// Who has 192.0.2.1? Tell 192.0.2.9 (at 02:00:5e:10:00:09).
const Bytes kRequest = Hex("0001 0800 06 04 0001  02005e100009 c0000209  000000000000 c0000201");
// The answer to kRequest with sender and target swapped. The eight bytes of header are followed by
// the sender's hardware and IP address and then the target's, 8 + 2 * (6 + 4) = 28 bytes.
const Bytes kReply = Hex("0001 0800 06 04 0002  02005e100001 c0000201  02005e100009 c0000209");

// Returns only the check, because the packet the view was filled from is gone when this function
// returns. The defaults describe an Ethernet medium.
NET_CHECK Parse(const Bytes &bytes, UINT16 hwType = ARP_HARDWARE_ETHERNET, UINT8 hwLength = 6) {
  Exact packet(bytes);
  ARP_IPV4_VIEW view{};
  return ArpWireParse(packet.Data(), packet.Size(), hwType, hwLength, &view);
}

TEST(ArpWire, RequestAndReplyRoundTrip) {
  for (const Bytes &fixture : {kRequest, kReply}) {
    Exact packet(fixture);
    ARP_IPV4_VIEW view{};
    ASSERT_TRUE(ArpWireParse(packet.Data(), packet.Size(), ARP_HARDWARE_ETHERNET, 6, &view).Passed());
    // The operation is big-endian at bytes 6 and 7; in both fixtures the high byte is 0, so byte 7
    // is the whole value.
    EXPECT_EQ(view.Operation, fixture[7]);
    EXPECT_EQ(Bytes(view.SenderHw, view.SenderHw + 6), Bytes(fixture.begin() + 8, fixture.begin() + 14));
    EXPECT_EQ(Bytes(view.SenderIp, view.SenderIp + 4), Bytes(fixture.begin() + 14, fixture.begin() + 18));
    EXPECT_EQ(Bytes(view.TargetHw, view.TargetHw + 6), Bytes(fixture.begin() + 18, fixture.begin() + 24));
    EXPECT_EQ(Bytes(view.TargetIp, view.TargetIp + 4), Bytes(fixture.begin() + 24, fixture.begin() + 28));
    // Larger than the packet and filled with 0xEE, so a byte written beyond the end would show.
    Bytes out(ARP_IPV4_PACKET_MAX, 0xEE);
    ASSERT_EQ(ArpWireEmit(out.data(), UINT32(out.size()), ARP_HARDWARE_ETHERNET, 6, view), 28u);
    EXPECT_EQ(Prefix(out, 28), fixture);
    EXPECT_EQ(out[28], 0xEE);  // nothing past the packet
  }
}

TEST(ArpWire, ARequestsNullTargetHardwareAddressGoesOutAsZeros) {
  Exact packet(kRequest);
  ARP_IPV4_VIEW view{};
  ASSERT_TRUE(ArpWireParse(packet.Data(), packet.Size(), ARP_HARDWARE_ETHERNET, 6, &view).Passed());
  // Null stands for an address not yet known, as in a request. The emitter fills the six bytes
  // with zeros, which is what the fixture holds, so the output equals it.
  view.TargetHw = nullptr;
  Bytes out(28, 0xEE);
  ASSERT_EQ(ArpWireEmit(out.data(), 28, ARP_HARDWARE_ETHERNET, 6, view), 28u);
  EXPECT_EQ(out, kRequest);
  // One byte short of 28: nothing is emitted and the length is 0.
  EXPECT_EQ(ArpWireEmit(out.data(), 27, ARP_HARDWARE_ETHERNET, 6, view), 0u);
  // The capacity of 1000 would be ample, so the refusal can only come from the address length of
  // 33.
  EXPECT_EQ(ArpWireEmit(out.data(), 1000, ARP_HARDWARE_ETHERNET, 33, view), 0u);  // longer than any address
}

TEST(ArpWire, EachMalformedFieldIsRefusedForItsOwnReason) {
  // Each row changes one field of a good request. Expected is what the parser wanted and came is
  // what it read, both as whole numbers: 0x86DD from two bytes. Operations 1 and 2 are the valid
  // ones, and a bad one reports 1 as expected. The value 0x0101 would pass for a request if only
  // its low byte were read.
  struct Case {
    const char *name;
    Bytes packet;
    NET_DROP_REASON reason;
    UINT32 expected;
    UINT32 came;
  } cases[] = {
      {"hardware type 6", With(kRequest, 1, 6), NET_DROP_REASON::BadHardwareType, 1, 6},
      {"protocol type IPv6", With(With(kRequest, 2, 0x86), 3, 0xDD), NET_DROP_REASON::BadProtocolType, 0x0800, 0x86DD},
      {"hardware length 32", With(kRequest, 4, 32), NET_DROP_REASON::BadHardwareLength, 6, 32},
      {"protocol length 255", With(kRequest, 5, 255), NET_DROP_REASON::BadProtocolLength, 4, 255},
      {"protocol length 0", With(kRequest, 5, 0), NET_DROP_REASON::BadProtocolLength, 4, 0},
      {"operation 0", With(kRequest, 7, 0), NET_DROP_REASON::BadOperation, 1, 0},
      {"operation 3", With(kRequest, 7, 3), NET_DROP_REASON::BadOperation, 1, 3},
      {"operation 0x0101", With(kRequest, 6, 1), NET_DROP_REASON::BadOperation, 1, 0x0101},
  };
  for (const Case &c : cases) {
    NET_CHECK check = Parse(c.packet);
    EXPECT_EQ(check.Reason, c.reason) << c.name;
    EXPECT_EQ(check.Expected, c.expected) << c.name;
    EXPECT_EQ(check.Came, c.came) << c.name;
  }
  // The medium decides what the hardware fields must be.
  EXPECT_EQ(Parse(kRequest, 6).Reason, NET_DROP_REASON::BadHardwareType);
  // The packet is sound in itself; it is refused because its length of 6 is not the 8 this medium
  // calls for.
  EXPECT_EQ(Parse(kRequest, ARP_HARDWARE_ETHERNET, 8).Reason, NET_DROP_REASON::BadHardwareLength);
}

TEST(ArpWire, EveryShortPacketIsTruncatedAndPaddingIsIgnored) {
  for (size_t n = 0; n < kRequest.size(); ++n) {
    NET_CHECK check = Parse(Prefix(kRequest, n));
    EXPECT_EQ(check.Reason, NET_DROP_REASON::Truncated) << n;
    // Before the header is complete the address lengths cannot be read, so the header's size is
    // all that can be asked for. From there on the lengths are known and the whole 28 bytes are
    // wanted.
    EXPECT_EQ(check.Expected, n < ARP_HEADER_SIZE ? ARP_HEADER_SIZE : 28u) << n;
    EXPECT_EQ(check.Came, n) << n;
  }
  Bytes padded = kRequest;
  // Ethernet pads short payloads, so zeros after the 28 bytes are normal and must not cause a
  // refusal.
  padded.resize(ETHER_MIN_PAYLOAD, 0);
  EXPECT_TRUE(Parse(padded).Passed());
  // Lengths that claim more than is there: 32-byte hardware addresses in 60 bytes.
  Bytes claim = With(kRequest, 4, 32);
  claim.resize(60);
  // The medium is given as 32 too, so the length field itself passes and the size check has to
  // refuse: 8 + 2 * (32 + 4) = 80 bytes against 60.
  NET_CHECK check = Parse(claim, ARP_HARDWARE_ETHERNET, 32);
  EXPECT_EQ(check.Reason, NET_DROP_REASON::Truncated);
  EXPECT_EQ(check.Expected, ArpIpv4PacketSize(32));
}

}  // namespace
