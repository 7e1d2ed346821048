// Media headers of the destination, source, type layout: parse and emit round trip for
// Ethernet and for another address size, every short frame refused, the multicast mappings.
#include "net/wire/EthernetWire.h"

#include "tests/net/wire/WireTestSupport.h"

namespace {

using namespace wiretest;

// 18 bytes: destination (6), source (6), type (2), payload (4). The first octet of the source,
// 0x02, has its lowest bit clear, so it is no group address, while broadcast has that bit set.
const Bytes kFrame = Hex("ffffffffffff 02005e100009 0806  00 01 08 00");

TEST(EthernetWire, ParseGivesTheFieldsAndEmitWritesTheSameHeader) {
  Exact frame(kFrame);
  ETHER_FRAME_VIEW view{};
  ASSERT_TRUE(EtherWireParse(frame.Data(), frame.Size(), ETHER_ADDRESS_SIZE, &view).Passed());
  // The view holds pointers into the frame itself, so the frame must outlive it.
  EXPECT_EQ(view.Destination, frame.Data());
  EXPECT_EQ(view.Source, frame.Data() + 6);
  EXPECT_EQ(view.Type, ETHER_TYPE_ARP);
  EXPECT_EQ(view.HeaderLength, ETHER_HEADER_SIZE);
  EXPECT_EQ(view.Payload, frame.Data() + 14);
  EXPECT_EQ(view.PayloadLength, 4u);
  EXPECT_TRUE(EtherIsGroupAddress(view.Destination));
  EXPECT_FALSE(EtherIsGroupAddress(view.Source));

  // Filled with 0xEE so that a header byte left unwritten shows in the comparison.
  Bytes out(ETHER_HEADER_SIZE, 0xEE);
  ASSERT_EQ(EtherWireEmit(out.data(), UINT32(out.size()), view.Destination, view.Source, ETHER_ADDRESS_SIZE, view.Type),
            ETHER_HEADER_SIZE);
  EXPECT_EQ(out, Prefix(kFrame, ETHER_HEADER_SIZE));
  EXPECT_EQ(WireHeaderAt<ETHER_HEADER>(frame.Data())->Type.Get(), ETHER_TYPE_ARP);
}

// The header is two addresses and a 2-byte type: 2 * 6 + 2 = 14, 2 * 4 + 2 = 10, 2 * 32 + 2 = 66.
TEST(EthernetWire, EveryFrameShorterThanItsHeaderIsTruncated) {
  struct Case {
    UINT32 addressSize;
    UINT32 header;
  } sizes[] = {{6, 14}, {4, 10}, {32, 66}};
  for (const Case &c : sizes) {
    Bytes bytes(c.header, 0x5A);
    // The bound is inclusive: at n == header the frame is complete with an empty payload, which
    // must pass.
    for (UINT32 n = 0; n <= c.header; ++n) {
      Exact frame(Prefix(bytes, n));
      ETHER_FRAME_VIEW view{};
      NET_CHECK check = EtherWireParse(frame.Data(), frame.Size(), c.addressSize, &view);
      if (n < c.header) {
        EXPECT_EQ(check.Reason, NET_DROP_REASON::Truncated) << c.addressSize << " " << n;
        EXPECT_EQ(check.Expected, c.header);
        EXPECT_EQ(check.Came, n);
      } else {
        ASSERT_TRUE(check.Passed());
        // Both type bytes are 0x5A, so this holds in either byte order; the round trip above is
        // what pins the order.
        EXPECT_EQ(view.Type, 0x5A5A);
        EXPECT_EQ(view.PayloadLength, 0u);
      }
    }
  }
}

TEST(EthernetWire, EmitWritesNothingWithoutRoom) {
  // One byte less than the 14 needed. The buffer must stay untouched, with no partial header in
  // it.
  Bytes out(13, 0xEE);
  EXPECT_EQ(EtherWireEmit(out.data(), 13, ETHER_BROADCAST, ETHER_BROADCAST, ETHER_ADDRESS_SIZE, ETHER_TYPE_IPV4), 0u);
  EXPECT_EQ(out, Bytes(13, 0xEE));
}

TEST(EthernetWire, MulticastGroupsMapToTheirEthernetAddresses) {
  struct Case {
    Bytes group;
    Bytes mac;
  } v4[] = {
      {{224, 0, 0, 1}, Hex("01005e000001")},
      {{239, 255, 1, 2}, Hex("01005e7f0102")},
      {{239, 128, 1, 2}, Hex("01005e000102")},  // only the low 23 bits
  };
  // The prefix 01005e is followed by the group's last three octets with the top bit of the first
  // cleared: 255 & 0x7F = 0x7F, 128 & 0x7F = 0. Different groups can therefore share one address.
  for (const Case &c : v4) {
    Bytes mac(6);
    EtherMulticastOfIp4(c.group.data(), mac.data());
    EXPECT_EQ(mac, c.mac);
  }
  // The result is 3333 followed by the last four bytes of the group, ff123456.
  Bytes group = Hex("ff0200000000000000000001ff123456");
  Bytes mac(6);
  EtherMulticastOfIp6(group.data(), mac.data());
  EXPECT_EQ(mac, Hex("3333ff123456"));
}

}  // namespace
