// ICMP, IGMP and UDP: a message of each round trips through parse and emit, and each
// malformed field or length is refused for its own reason without a byte read past it.
#include "net/lib/NetChecksum.h"
#include "net/wire/IcmpWire.h"
#include "net/wire/IgmpWire.h"
#include "net/wire/UdpWire.h"
#include "tests/net/wire/WireTestSupport.h"

namespace {

using namespace wiretest;

// Echo request, identifier 0x4242, sequence 7, "tessaline".
const Bytes kEcho = Concat({Hex("08 00 9e02 4242 0007"), Bytes({'t', 'e', 's', 's', 'a', 'l', 'i', 'n', 'e'})});
// Version 2 report for 239.255.1.2; general query with a maximum response time of 10 s.
const Bytes kReport = Hex("16 00 f8fd efff0102");
const Bytes kQuery = Hex("11 64 ee9b 00000000");
// 192.0.2.9:68 to 192.0.2.1:67, "hello".
constexpr UINT32 kFrom = 0xC0000209, kTo = 0xC0000201;
const Bytes kUdp = Concat({Hex("0044 0043 000d 3770"), Bytes({'h', 'e', 'l', 'l', 'o'})});

NET_CHECK ParseIcmp(const Bytes &bytes, ICMP_WIRE_VIEW *view = nullptr) {
  Exact message(bytes);
  ICMP_WIRE_VIEW local{};
  return IcmpWireParse(message.Data(), message.Size(), InetSumBlock(message.Data(), message.Size()),
                       view != nullptr ? view : &local);
}
NET_CHECK ParseIgmp(const Bytes &bytes, IGMP_WIRE_VIEW *view = nullptr) {
  Exact message(bytes);
  IGMP_WIRE_VIEW local{};
  return IgmpWireParse(message.Data(), message.Size(), InetSumBlock(message.Data(), message.Size()),
                       view != nullptr ? view : &local);
}
NET_CHECK ParseUdp(const Bytes &bytes, UDP_WIRE_VIEW *view = nullptr) {
  Exact datagram(bytes);
  UDP_WIRE_VIEW local{};
  return UdpWireParse(datagram.Data(), datagram.Size(), kFrom, kTo, view != nullptr ? view : &local);
}

TEST(IcmpWire, AnEchoRequestRoundTrips) {
  Exact message(kEcho);
  ICMP_WIRE_VIEW view{};
  ASSERT_TRUE(IcmpWireParse(message.Data(), message.Size(), InetSumBlock(message.Data(), message.Size()), &view).Passed());
  EXPECT_EQ(view.Type, ICMP_ECHO_REQUEST);
  EXPECT_EQ(view.Code, 0);
  EXPECT_EQ(view.Rest, message.Data() + 4);
  EXPECT_EQ(view.Body, message.Data() + 8);
  EXPECT_EQ(view.BodyLength, 9u);
  const ICMP_ECHO_HEADER *echo = WireHeaderAt<ICMP_ECHO_HEADER>(message.Data());
  EXPECT_EQ(echo->Identifier.Get(), 0x4242);
  EXPECT_EQ(echo->Sequence.Get(), 7);

  Bytes out(64, 0xEE);
  ASSERT_EQ(IcmpWireEmitEcho(out.data(), 64, ICMP_ECHO_REQUEST, 0, 0x4242, 7, view.Body, view.BodyLength), 17u);
  EXPECT_EQ(Prefix(out, 17), kEcho);
  EXPECT_EQ(IcmpWireEmitEcho(out.data(), 16, ICMP_ECHO_REQUEST, 0, 0x4242, 7, view.Body, view.BodyLength), 0u);
  // An answer is the request with another type and a new checksum.
  Bytes reply = With(kEcho, 0, ICMP_ECHO_REPLY);
  IcmpWireSetChecksum(reply.data(), UINT32(reply.size()));
  EXPECT_TRUE(ParseIcmp(reply).Passed());
  EXPECT_EQ(reply[2], 0xa6);  // 0x9e02 + 0x0800
  EXPECT_EQ(reply[3], 0x02);
}

TEST(IcmpWire, ShortMessagesAndBadChecksumsAreRefused) {
  for (size_t n = 0; n < ICMP_HEADER_SIZE; ++n) {
    NET_CHECK check = ParseIcmp(Prefix(kEcho, n));
    EXPECT_EQ(check.Reason, NET_DROP_REASON::Truncated) << n;
    EXPECT_EQ(check.Came, n);
  }
  EXPECT_EQ(ParseIcmp(With(kEcho, 9, 'E')).Reason, NET_DROP_REASON::BadChecksum);
  EXPECT_EQ(ParseIcmp(With(kEcho, 1, 3)).Reason, NET_DROP_REASON::BadChecksum);
  // A zero checksum field is not checked; a message of 4 to 7 bytes has no rest of header.
  ICMP_WIRE_VIEW view{};
  EXPECT_TRUE(ParseIcmp(With(With(With(kEcho, 2, 0), 3, 0), 9, 'E'), &view).Passed());
  EXPECT_TRUE(ParseIcmp(Hex("0d 00 0000 ab"), &view).Passed());
  EXPECT_EQ(view.Type, ICMP_TIMESTAMP);
  EXPECT_EQ(view.Rest, nullptr);
  EXPECT_EQ(view.BodyLength, 0u);
}

TEST(IgmpWire, ReportsAndQueriesRoundTrip) {
  for (const Bytes &fixture : {kReport, kQuery}) {
    IGMP_WIRE_VIEW view{};
    ASSERT_TRUE(ParseIgmp(fixture, &view).Passed());
    EXPECT_EQ(view.Type, fixture[0]);
    EXPECT_EQ(view.MaxResponseTime, fixture[1]);
    Bytes out(9, 0xEE);
    ASSERT_EQ(IgmpWireEmit(out.data(), 9, view.Type, view.MaxResponseTime, view.GroupAddress), IGMP_MESSAGE_SIZE);
    EXPECT_EQ(Prefix(out, 8), fixture);
    EXPECT_EQ(out[8], 0xEE);
  }
  IGMP_WIRE_VIEW view{};
  ASSERT_TRUE(ParseIgmp(kReport, &view).Passed());
  EXPECT_EQ(view.GroupAddress, 0xEFFF0102u);
  Bytes out(7, 0xEE);
  EXPECT_EQ(IgmpWireEmit(out.data(), 7, IGMP_LEAVE_GROUP, 0, IP4_ALL_ROUTERS), 0u);
  EXPECT_EQ(out, Bytes(7, 0xEE));
}

TEST(IgmpWire, ShortMessagesAndEveryBadChecksumAreRefused) {
  for (size_t n = 0; n < IGMP_MESSAGE_SIZE; ++n) EXPECT_EQ(ParseIgmp(Prefix(kReport, n)).Reason, NET_DROP_REASON::Truncated) << n;
  EXPECT_EQ(ParseIgmp(With(kReport, 7, 3)).Reason, NET_DROP_REASON::BadChecksum);
  // IGMP has no unchecked form: a zero field is checked like any other.
  EXPECT_EQ(ParseIgmp(With(With(kReport, 2, 0), 3, 0)).Reason, NET_DROP_REASON::BadChecksum);
  // Bytes past the message are covered by the sum (the whole IPv4 payload) but not read.
  Bytes longer = Concat({kReport, Hex("0000")});
  EXPECT_TRUE(ParseIgmp(longer).Passed());
}

TEST(UdpWire, ADatagramRoundTrips) {
  Exact datagram(kUdp);
  UDP_WIRE_VIEW view{};
  ASSERT_TRUE(UdpWireParse(datagram.Data(), datagram.Size(), kFrom, kTo, &view).Passed());
  EXPECT_EQ(view.SourcePort, 68);
  EXPECT_EQ(view.DestinationPort, 67);
  EXPECT_TRUE(view.Checksummed);
  EXPECT_EQ(view.Payload, datagram.Data() + 8);
  EXPECT_EQ(view.PayloadLength, 5u);

  Bytes out = Concat({Bytes(8, 0xEE), Bytes(view.Payload, view.Payload + 5)});
  ASSERT_EQ(UdpWireEmit(out.data(), UINT32(out.size()), 68, 67, 5, kFrom, kTo), UDP_HEADER_SIZE);
  EXPECT_EQ(out, kUdp);
  EXPECT_EQ(UdpWireEmit(out.data(), 12, 68, 67, 5, kFrom, kTo), 0u);
}

TEST(UdpWire, EachBadLengthAndChecksumIsRefusedForItsOwnReason) {
  struct Case {
    const char *name;
    Bytes datagram;
    NET_DROP_REASON reason;
  } cases[] = {
      {"7 bytes", Prefix(kUdp, 7), NET_DROP_REASON::Truncated},
      {"length 7", With(kUdp, 5, 7), NET_DROP_REASON::BadLength},
      {"length past the bytes", With(kUdp, 5, 14), NET_DROP_REASON::BadLength},
      {"payload changed", With(kUdp, 8, 'H'), NET_DROP_REASON::BadChecksum},
      {"another source", With(kUdp, 1, 0x45), NET_DROP_REASON::BadChecksum},
  };
  for (const Case &c : cases) EXPECT_EQ(ParseUdp(c.datagram).Reason, c.reason) << c.name;
  // A zero field means no checksum; padding past the length is not part of the datagram.
  UDP_WIRE_VIEW view{};
  ASSERT_TRUE(ParseUdp(With(With(With(kUdp, 6, 0), 7, 0), 8, 'H'), &view).Passed());
  EXPECT_FALSE(view.Checksummed);
  ASSERT_TRUE(ParseUdp(Concat({kUdp, Hex("000000")}), &view).Passed());
  EXPECT_EQ(view.PayloadLength, 5u);
  // The checksum covers the addresses too.
  Exact datagram(kUdp);
  EXPECT_EQ(UdpWireParse(datagram.Data(), datagram.Size(), kFrom, kTo + 1, &view).Reason, NET_DROP_REASON::BadChecksum);
}

}  // namespace
