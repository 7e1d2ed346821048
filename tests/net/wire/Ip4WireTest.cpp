// The IPv4 header: parse and emit round trip (with and without options), one row per
// malformed field in the order the input checks them, link padding, the accessors of the
// fragmentation field, the swap of byte order, and the option walk.
#include "net/wire/Ip4Wire.h"

#include "tests/net/wire/WireTestSupport.h"

namespace {

using namespace wiretest;

// 192.168.0.1 to 192.168.0.199, UDP, don't fragment, 115 bytes: the checksum is 0xB861.
const Bytes kHeader = Hex("4500 0073 0000 4000 4011 b861 c0a80001 c0a800c7");
// 192.0.2.9 to 224.0.0.22, IGMP, TTL 1, with the router alert option.
const Bytes kWithAlert = Hex("4600 0020 1234 0000 0102 7084 c0000209 e0000016 94040000");

// The payload filler is not covered by the header checksum, so the total can vary without touching
// it. A total below the header's size would cut the header short.
Bytes Datagram(const Bytes &header, size_t total) {
  Bytes d = header;
  d.resize(total, 0xA5);
  return d;
}

// The packet object ends with this call, so a caller that passes a view may use its numbers
// afterwards but must not follow its pointers. Tests that check pointers keep an Exact of their
// own.
NET_CHECK Parse(const Bytes &bytes, IP4_WIRE_VIEW *view = nullptr) {
  Exact packet(bytes);
  IP4_WIRE_VIEW local{};
  return Ip4WireParse(packet.Data(), packet.Size(), view != nullptr ? view : &local);
}

// The header of a datagram as the IPv4 driver keeps it: host order.
IP4_HEADER HostOrder(const Bytes &header) {
  IP4_HEADER h;
  // Copies the fixed header and not the options, which is why the tests hand the options to the
  // emit separately. The copy also keeps the swap from changing the shared fixture.
  std::memcpy(&h, header.data(), sizeof(h));
  return *Ip4HeaderSwapOrder(&h);
}

TEST(Ip4Wire, ParseGivesTheFieldsAndEmitFromTheHostOrderHeaderWritesTheSameBytes) {
  for (const Bytes &header : {kHeader, kWithAlert}) {
    const UINT32 options = UINT32(header.size()) - 20;
    // The header's own total length sets the size: 0x73 = 115 bytes for kHeader (payload 95), 0x20
    // = 32 for kWithAlert (header 24, payload 8).
    Bytes datagram = Datagram(header, HostOrder(header).TotalLength);
    Exact packet(datagram);
    IP4_WIRE_VIEW view{};
    ASSERT_TRUE(Ip4WireParse(packet.Data(), packet.Size(), &view).Passed());
    EXPECT_EQ(view.Header, reinterpret_cast<const IP4_HEADER *>(packet.Data()));
    EXPECT_EQ(view.HeaderLength, header.size());
    EXPECT_EQ(view.TotalLength, datagram.size());
    EXPECT_EQ(view.OptionsLength, options);
    // Without options the pointer is null, not the address where options would begin.
    EXPECT_EQ(view.Options, options != 0 ? packet.Data() + 20 : nullptr);
    EXPECT_EQ(view.Payload, packet.Data() + view.HeaderLength);
    EXPECT_EQ(view.PayloadLength, datagram.size() - view.HeaderLength);

    Bytes out(60, 0xEE);
    ASSERT_EQ(Ip4WireEmit(out.data(), 60, HostOrder(header), header.data() + 20, options), header.size());
    EXPECT_EQ(Prefix(out, header.size()), header);
    // The byte after the header keeps its filler, so the emit stopped at the length it returned.
    EXPECT_EQ(out[header.size()], 0xEE);
  }
  // This header is in network order, as on the wire; the accessors do the conversion, unlike a
  // plain read of a 16-bit or 32-bit field.
  const IP4_HEADER &h = *reinterpret_cast<const IP4_HEADER *>(kHeader.data());
  EXPECT_EQ(h.Version, 4);
  EXPECT_EQ(h.HeaderLength, 5);
  EXPECT_EQ(Ip4WireTotalLength(h), 0x73);
  EXPECT_EQ(Ip4WireSource(h), 0xC0A80001u);
  EXPECT_EQ(Ip4WireDestination(h), 0xC0A800C7u);
  EXPECT_EQ(h.Protocol, IP4_PROTOCOL_UDP);
  EXPECT_TRUE(Ip4WireDontFragment(h));
  EXPECT_FALSE(Ip4WireMoreFragments(h));
}

// The order shown is: 20 bytes present, version, header length of at least 20, header within the
// total, total within the bytes, checksum. Rows with two faults pin it: 0x01 has version 0 and a
// header of 4 bytes, and the version is reported. Most changed headers also no longer match their
// checksum, yet get their earlier reason. In "header longer than the total", 0x47 means 7 words,
// so 28 bytes came against a total of 24.
TEST(Ip4Wire, EachMalformedFieldIsRefusedForItsOwnReasonInTheInputsOrder) {
  const Bytes good = Datagram(kHeader, 0x73);
  struct Case {
    const char *name;
    Bytes datagram;
    NET_DROP_REASON reason;
    // What the check reports as its bound. When the header exceeds the total this is the total (19
    // against a header of 20), and when the total exceeds the packet it is the bytes present (0x72
    // against 0x73).
    UINT32 expected;
    UINT32 came;
  } cases[] = {
      {"empty", {}, NET_DROP_REASON::Truncated, 20, 0},
      {"19 bytes", Prefix(good, 19), NET_DROP_REASON::Truncated, 20, 19},
      {"version 6", With(good, 0, 0x65), NET_DROP_REASON::BadVersion, 4, 6},
      {"version 0 before a bad length", With(good, 0, 0x01), NET_DROP_REASON::BadVersion, 4, 0},
      {"header length 16", With(good, 0, 0x44), NET_DROP_REASON::BadHeaderLength, 20, 16},
      {"header length 0", With(good, 0, 0x40), NET_DROP_REASON::BadHeaderLength, 20, 0},
      {"header longer than the total", With(With(With(good, 0, 0x47), 2, 0), 3, 24), NET_DROP_REASON::BadHeaderLength, 24,
       28},
      {"total below 20", With(With(good, 2, 0), 3, 19), NET_DROP_REASON::BadHeaderLength, 19, 20},
      {"total past the bytes", Prefix(good, 0x72), NET_DROP_REASON::BadTotalLength, 0x72, 0x73},
      {"total 65535 in 115 bytes", With(With(good, 2, 0xFF), 3, 0xFF), NET_DROP_REASON::BadTotalLength, 0x73, 0xFFFF},
      {"checksum off by one", With(good, 11, 0x62), NET_DROP_REASON::BadChecksum, 0xFFFF, 0},
      {"a header byte changed", With(good, 8, 0x41), NET_DROP_REASON::BadChecksum, 0xFFFF, 0},
  };
  for (const Case &c : cases) {
    NET_CHECK check = Parse(c.datagram);
    EXPECT_EQ(check.Reason, c.reason) << c.name;
    EXPECT_EQ(check.Expected, c.expected) << c.name;
    // The checksum rows leave the came column uncompared; their 0 is not a claim about the sum.
    if (c.reason != NET_DROP_REASON::BadChecksum) EXPECT_EQ(check.Came, c.came) << c.name;
  }
  // A header of 60 bytes in a datagram of 40 reads only what is there.
  Bytes longHeader = With(With(With(good, 0, 0x4F), 2, 0), 3, 40);
  // 0x4F means 15 words, 60 bytes, against a total of 40. The length check has to come before the
  // checksum, which would otherwise sum 20 bytes beyond the packet.
  EXPECT_EQ(Parse(Prefix(longHeader, 40)).Reason, NET_DROP_REASON::BadHeaderLength);
}

TEST(Ip4Wire, AZeroChecksumIsUncheckedAndLinkPaddingIsLeftOut) {
  IP4_WIRE_VIEW view{};
  // Bytes 10 and 11 are the checksum field, b861 in the fixture; cleared, they no longer fit the
  // header, yet it passes.
  EXPECT_TRUE(Parse(With(With(Datagram(kHeader, 0x73), 10, 0), 11, 0), &view).Passed());
  // Padded to a minimum Ethernet payload: the view ends where the total length says.
  Bytes small = With(kHeader, 3, 28);
  Bytes out(20);
  // The changed total length makes the fixture's checksum stale. The parse below passes because
  // the emit writes one that fits the new header instead of copying the old.
  ASSERT_EQ(Ip4WireEmit(out.data(), 20, HostOrder(small), nullptr, 0), 20u);
  // 46 bytes hold a datagram of 28, so 18 are padding; the payload is 28 - 20 = 8, not 26.
  Bytes padded = Datagram(out, 46);
  Exact packet(padded);
  ASSERT_TRUE(Ip4WireParse(packet.Data(), packet.Size(), &view).Passed());
  EXPECT_EQ(view.TotalLength, 28u);
  EXPECT_EQ(view.PayloadLength, 8u);
}

// The low 13 bits count units of 8 bytes: 185 * 8 = 1480 and 0x1FFF * 8 = 65528. The last row sets
// every bit, so neither the flags nor the reserved top bit may leak into the offset.
TEST(Ip4Wire, FragmentationAccessorsAndTheByteOrderSwap) {
  struct Case {
    UINT16 field;
    bool dontFragment, moreFragments;
    UINT32 offsetBytes;
  } cases[] = {
      {0x0000, false, false, 0},       {0x4000, true, false, 0},        {0x2000 | 185, false, true, 1480},
      {0x1FFF, false, false, 65528},   {0xFFFF, true, true, 65528},
  };
  for (const Case &c : cases) {
    IP4_HEADER h{};
    // The accessors expect the field as it lies on the wire, so the host-order value of the row is
    // converted first.
    h.Fragmentation = HostToNet16(c.field);
    EXPECT_EQ(Ip4WireDontFragment(h), c.dontFragment) << c.field;
    EXPECT_EQ(Ip4WireMoreFragments(h), c.moreFragments) << c.field;
    EXPECT_EQ(Ip4WireFragmentOffsetBytes(h), c.offsetBytes) << c.field;
  }
  IP4_HEADER h = HostOrder(kHeader);
  EXPECT_EQ(h.TotalLength, 0x73);
  EXPECT_EQ(h.Fragmentation, IP4_FLAG_DONT_FRAGMENT);
  EXPECT_EQ(h.SourceAddress, 0xC0A80001u);
  EXPECT_EQ(h.Checksum, 0x61B8);  // never swapped: b8 61 read as it lies in memory
  // The swap is its own inverse: a second one gives back the wire bytes exactly.
  Ip4HeaderSwapOrder(&h);
  EXPECT_EQ(std::memcmp(&h, kHeader.data(), 20), 0);
}

// The header length is a 4-bit count of 4-byte words, at most 15 * 4 = 60 bytes, which leaves 40
// for options. The first three refusals have 64 bytes of room, so room cannot be their cause; the
// fourth has 23 where 20 + 4 are needed.
TEST(Ip4Wire, EmitRefusesOptionsItCannotCarry) {
  Bytes out(64, 0xEE);
  const UINT8 options[44] = {};
  IP4_HEADER h = HostOrder(kHeader);
  EXPECT_EQ(Ip4WireEmit(out.data(), 64, h, options, 3), 0u);   // not a whole number of words
  EXPECT_EQ(Ip4WireEmit(out.data(), 64, h, options, 44), 0u);  // more than 40
  EXPECT_EQ(Ip4WireEmit(out.data(), 64, h, nullptr, 4), 0u);
  EXPECT_EQ(Ip4WireEmit(out.data(), 23, h, options, 4), 0u);   // no room
  EXPECT_EQ(out, Bytes(64, 0xEE));
  EXPECT_EQ(Ip4WireEmit(out.data(), 60, h, options, 40), 60u);
  // The header passed in says 5 words, but the emit works the length out from the options: (20 +
  // 40) / 4 = 15, with version 4 in the high half.
  EXPECT_EQ(out[0], 0x4F);
  EXPECT_TRUE(Parse(Datagram(Prefix(out, 60), 0x73)).Passed());
}

// The options as the walk yields them: type and length of each, then how the walk ended.
struct Walk {
  std::vector<std::pair<UINT8, UINT32>> options;
  NET_CHECK end;
};
Walk WalkOptions(const Bytes &list) {
  Exact bytes(list);
  Walk walk{{}, NetCheckPassed()};
  UINT32 offset = 0;
  // The bound makes a walk whose offset stops advancing fail on its results instead of hanging. 64
  // rounds are far more than the lists below need.
  for (int guard = 0; guard < 64; ++guard) {
    IP4_OPTION_VIEW option{};
    walk.end = Ip4WireNextOption(bytes.Data(), bytes.Size(), &offset, &option);
    // A refused option is not recorded, so the options found before it stay in the result. A list
    // that runs out also ends here, since the option starts zeroed and type 0 is the end option.
    if (!walk.end.Passed() || option.Type == IP4_OPTION_END) break;
    EXPECT_EQ(option.Bytes[0], option.Type);
    walk.options.push_back({option.Type, option.Length});
  }
  return walk;
}

// The type and length bytes count towards an option's length, so 0 and 1 are impossible, and a
// length of 0 would never advance the walk. No-operation is a lone byte without a length. In "a
// length past the end", 0x0b claims 11 bytes where 7 are present; in "no room for the length",
// type 7 is the last byte.
TEST(Ip4Wire, TheOptionWalkYieldsEachOptionAndRefusesImpossibleLengths) {
  using Options = std::vector<std::pair<UINT8, UINT32>>;
  struct Case {
    const char *name;
    Bytes list;
    Options options;
    NET_DROP_REASON reason;
  } cases[] = {
      {"empty", {}, {}, NET_DROP_REASON::None},
      {"four no-operations", Hex("01010101"), {{1, 1}, {1, 1}, {1, 1}, {1, 1}}, NET_DROP_REASON::None},
      {"end stops the walk", Hex("01 00 ff ff"), {{1, 1}}, NET_DROP_REASON::None},
      {"router alert", Hex("94040000"), {{0x94, 4}}, NET_DROP_REASON::None},
      {"record route then timestamp", Hex("07 07 04 00000000 44 04 05 00"), {{7, 7}, {0x44, 4}}, NET_DROP_REASON::None},
      {"a length of 1", Hex("44 01 00 00"), {}, NET_DROP_REASON::BadOption},
      {"a length of 0", Hex("01 44 00"), {{1, 1}}, NET_DROP_REASON::BadOption},
      {"a length past the end", Hex("83 0b 04 c0000201"), {}, NET_DROP_REASON::BadOption},
      {"no room for the length", Hex("01 01 01 07"), {{1, 1}, {1, 1}, {1, 1}}, NET_DROP_REASON::BadOption},
  };
  for (const Case &c : cases) {
    Walk walk = WalkOptions(c.list);
    EXPECT_EQ(walk.options, c.options) << c.name;
    EXPECT_EQ(walk.end.Reason, c.reason) << c.name;
  }
}

TEST(Ip4Wire, ThePseudoHeaderSumIsTheSumOfItsTwelveBytes) {
  const Bytes pseudo = Hex("c0000209 c0000201 00 11 0123");
  UINT16 expected = 0;
  UINT32 sum = 0;
  // Pairs are read low byte first, as a little-endian machine loads them, so the sum can be folded
  // in without swapping. Here it comes to 0x3F85, which needs no carry folded back. It is not
  // complemented: it is a partial sum for a checksum to continue from.
  for (size_t i = 0; i < pseudo.size(); i += 2) sum += pseudo[i] | (pseudo[i + 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  expected = UINT16(sum);
  EXPECT_EQ(Ip4PseudoHeaderSum(0xC0000209, 0xC0000201, IP4_PROTOCOL_UDP, 0x0123), expected);
}

}  // namespace
