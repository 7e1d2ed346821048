// DHCP messages over byte fixtures: a reply written and read back, the option walk across the
// overloaded fields, and one row per malformed field, each copied into a block of exactly
// its size.
#include <map>

#include "net/wire/DhcpWire.h"
#include "tests/net/wire/WireTestSupport.h"

namespace wiretest {
namespace {

// The fixed part of a reply: op 2, Ethernet, xid 0x01020304, yiaddr 192.0.2.100, chaddr
// 02:00:5e:10:00:01; sname and file zero unless a row fills them.
Bytes Header(const Bytes &sname = {}, const Bytes &file = {}) {
  // Ends exactly where the options begin, so callers append them with Concat.
  Bytes h(DHCP_OPTIONS_OFFSET, 0);
  h[0] = 2, h[1] = 1, h[2] = 6;
  h[4] = 1, h[5] = 2, h[6] = 3, h[7] = 4;
  h[16] = 192, h[17] = 0, h[18] = 2, h[19] = 100;
  const UINT8 mac[6] = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x01};
  std::memcpy(&h[28], mac, 6);
  // sname has 64 bytes from 44 to 107 and file 128 bytes from 108 to 235. The copies are not
  // bounded here, so a row must not pass more than its field holds.
  std::copy(sname.begin(), sname.end(), h.begin() + 44);
  std::copy(file.begin(), file.end(), h.begin() + 108);
  // The magic cookie, right before the options at 240.
  h[236] = 99, h[237] = 130, h[238] = 83, h[239] = 99;
  return h;
}

// Each call replaces the block kept by the last one, so a view is good only until the next Parse.
NET_CHECK Parse(const Bytes &bytes, DHCP_WIRE_VIEW *view) {
  static std::unique_ptr<Exact> keep;  // the view points into it
  keep = std::make_unique<Exact>(bytes);
  return DhcpWireParse(keep->Data(), keep->Size(), view);
}

// code -> data of every option the walk yields, in order.
std::vector<std::pair<UINT8, Bytes>> Walk(const DHCP_WIRE_VIEW &view) {
  // The data is copied out because the view's pointers lead into the message; the result stays
  // valid after another Parse. Each walk starts with a fresh cursor, so a view can be walked more
  // than once.
  std::vector<std::pair<UINT8, Bytes>> out;
  DHCP_OPTION_CURSOR cursor = DhcpWireOptions(view);
  DHCP_OPTION_VIEW option;
  while (DhcpWireNextOption(&cursor, &option)) out.push_back({option.Code, Bytes(option.Data, option.Data + option.Length)});
  return out;
}

TEST(DhcpWire, AReplyRoundTrips) {
  UINT8 buffer[576];
  DHCP_WIRE_WRITER writer;
  ASSERT_TRUE(DhcpWireBegin(&writer, buffer, sizeof(buffer)));
  DHCP_HEADER *header = DhcpWireHeader(&writer);
  header->Op = DHCP_OP_REPLY;
  header->Xid.Set(0xCAFEF00D);
  const UINT8 type = DHCP_ACK, mask[4] = {255, 255, 255, 0}, dns[8] = {192, 0, 2, 53, 192, 0, 2, 54};
  // Big-endian seconds: 0x0E10 is 3600.
  const UINT8 lease[4] = {0, 0, 0x0e, 0x10};
  ASSERT_TRUE(DhcpWireAddOption(&writer, DHCP_OPTION_MESSAGE_TYPE, 1, &type));
  ASSERT_TRUE(DhcpWireAddOption(&writer, DHCP_OPTION_SUBNET_MASK, 4, mask));
  ASSERT_TRUE(DhcpWireAddOption(&writer, DHCP_OPTION_DNS, 8, dns));
  ASSERT_TRUE(DhcpWireAddOption(&writer, DHCP_OPTION_LEASE_TIME, 4, lease));
  // The four options end at 265 and the end byte makes 266, which is short of the minimum, so the
  // writer pads and returns the padded length.
  const UINT32 length = DhcpWireEnd(&writer);
  ASSERT_EQ(length, DHCP_MIN_MESSAGE) << "padded to the BOOTP minimum";
  EXPECT_EQ(buffer[240], DHCP_OPTION_MESSAGE_TYPE);
  // Each option takes two bytes, code and length, besides its data: 3, 6, 10 and 6 bytes for data
  // of 1, 4, 8 and 4.
  EXPECT_EQ(buffer[240 + 3 + 6 + 10 + 6], DHCP_OPTION_END);

  DHCP_WIRE_VIEW view;
  ASSERT_TRUE(Parse(Bytes(buffer, buffer + length), &view).Passed());
  EXPECT_EQ(view.Header->Xid.Get(), 0xCAFEF00Du);
  EXPECT_EQ(DhcpWireMessageType(view), DHCP_ACK);
  UINT32 value = 0;
  ASSERT_TRUE(DhcpWireAddressOption(view, DHCP_OPTION_SUBNET_MASK, &value));
  EXPECT_EQ(value, 0xFFFFFF00u);
  ASSERT_TRUE(DhcpWireAddressOption(view, DHCP_OPTION_DNS, &value));
  EXPECT_EQ(value, 0xC0000235u);
  ASSERT_TRUE(DhcpWireUint32Option(view, DHCP_OPTION_LEASE_TIME, &value));
  EXPECT_EQ(value, 3600u);
  EXPECT_FALSE(DhcpWireAddressOption(view, DHCP_OPTION_ROUTER, &value));
  // Only the real options are yielded, not the end byte or the padding after it.
  EXPECT_EQ(Walk(view).size(), 4u);
}

TEST(DhcpWire, TheWriterKeepsRoomForTheEnd) {
  // Room for six bytes of options, the end byte included.
  UINT8 buffer[DHCP_OPTIONS_OFFSET + 6];
  DHCP_WIRE_WRITER writer;
  ASSERT_TRUE(DhcpWireBegin(&writer, buffer, sizeof(buffer)));
  const UINT8 data[4] = {1, 2, 3, 4};
  EXPECT_FALSE(DhcpWireAddOption(&writer, DHCP_OPTION_ROUTER, 4, data)) << "6 bytes and the end are 7";
  // The refused option is remembered: the end reports 0, so a caller may add options without
  // checking each one and look only at the final length.
  EXPECT_EQ(DhcpWireEnd(&writer), 0u);
  // Beginning again clears the earlier failure.
  ASSERT_TRUE(DhcpWireBegin(&writer, buffer, sizeof(buffer)));
  EXPECT_TRUE(DhcpWireAddOption(&writer, DHCP_OPTION_ROUTER, 3, data));
  // 2 + 3 bytes of option and the end byte fill all six. The message is below the usual minimum,
  // but the padding cannot go past the buffer.
  EXPECT_EQ(DhcpWireEnd(&writer), sizeof(buffer));
  // A buffer that ends where the options begin has no room even for the end byte.
  EXPECT_FALSE(DhcpWireBegin(&writer, buffer, DHCP_OPTIONS_OFFSET));
}

// Option 52 moves options into file (1), sname (2) or both (3); the walk reads the options
// field, then file, then sname.
TEST(DhcpWire, OverloadedFieldsAreWalkedInOrder) {
  // The two fields carry different options, so the order of the codes tells which field was read
  // first.
  const Bytes inFile = {DHCP_OPTION_MESSAGE_TYPE, 1, DHCP_OFFER, DHCP_OPTION_END};
  const Bytes inSname = {DHCP_OPTION_ROUTER, 4, 192, 0, 2, 1, DHCP_OPTION_END};
  struct Case {
    const char *name;
    UINT8 overload;
    std::vector<UINT8> codes;
  } cases[] = {
      {"file", 1, {DHCP_OPTION_OVERLOAD, DHCP_OPTION_MESSAGE_TYPE}},
      {"sname", 2, {DHCP_OPTION_OVERLOAD, DHCP_OPTION_ROUTER}},
      {"both", 3, {DHCP_OPTION_OVERLOAD, DHCP_OPTION_MESSAGE_TYPE, DHCP_OPTION_ROUTER}},
  };
  for (const Case &c : cases) {
    // Every row fills both fields, so the value of option 52 alone decides which of them is
    // walked.
    Bytes message = Concat({Header(inSname, inFile), {DHCP_OPTION_OVERLOAD, 1, c.overload, DHCP_OPTION_END}});
    DHCP_WIRE_VIEW view;
    ASSERT_TRUE(Parse(message, &view).Passed()) << c.name;
    EXPECT_EQ(view.Overload, c.overload) << c.name;
    std::vector<UINT8> codes;
    for (const auto &option : Walk(view)) codes.push_back(option.first);
    EXPECT_EQ(codes, c.codes) << c.name;
  }
  // Without option 52 the same bytes in file and sname are a file name and a server name.
  DHCP_WIRE_VIEW plain;
  ASSERT_TRUE(Parse(Concat({Header(inSname, inFile), {DHCP_OPTION_END}}), &plain).Passed());
  EXPECT_TRUE(Walk(plain).empty());
  // 0 is the answer for a message that has no message type.
  EXPECT_EQ(DhcpWireMessageType(plain), 0);
}

// Messages that are sound though odd: no end option, pad only, a field of pad.
TEST(DhcpWire, OddButSoundMessages) {
  DHCP_WIRE_VIEW view;
  // With no end option the walk stops at the end of the message, and the option before it still
  // counts.
  ASSERT_TRUE(Parse(Concat({Header(), {DHCP_OPTION_MESSAGE_TYPE, 1, DHCP_ACK}}), &view).Passed()) << "end missing";
  EXPECT_EQ(DhcpWireMessageType(view), DHCP_ACK);
  ASSERT_TRUE(Parse(Concat({Header(), Bytes(60, DHCP_OPTION_PAD)}), &view).Passed()) << "pad only";
  EXPECT_TRUE(Walk(view).empty());
  // The 240 bytes up to the options are enough for a message to pass.
  ASSERT_TRUE(Parse(Header(), &view).Passed()) << "no options at all";
  EXPECT_TRUE(Walk(view).empty());
  // Past the end option nothing is read, however malformed.
  ASSERT_TRUE(Parse(Concat({Header(), {DHCP_OPTION_END, DHCP_OPTION_ROUTER, 200}}), &view).Passed());
  EXPECT_TRUE(Walk(view).empty());
}

TEST(DhcpWire, MalformedMessagesNameTheirFault) {
  // Goes into the options field and sends the walk on into file, which the last two rows fill with
  // something malformed.
  const Bytes overloadFile = {DHCP_OPTION_OVERLOAD, 1, DHCP_OVERLOAD_FILE, DHCP_OPTION_END};
  // Pad up to byte 124, so that the option there is reached and its length is what fails. The
  // options field follows in the message, so the walk has to stop at the field's end and not at
  // the message's.
  Bytes fileRunsPast(128, DHCP_OPTION_PAD);
  fileRunsPast[124] = DHCP_OPTION_ROUTER;
  fileRunsPast[125] = 4;  // 4 bytes from 126 end at 130, past the 128-byte field
  // Names sname from within file. The choice of fields may be made only in the options field, so
  // this is refused and not followed.
  Bytes overloadInFile = {DHCP_OPTION_OVERLOAD, 1, 2, DHCP_OPTION_END};
  // Each row spoils one thing. The cookie's last byte becomes 0x62 instead of 0x63; the DNS option
  // claims 8 bytes where 4 are left; an overload must be one byte with a value from 1 to 3, so a
  // length of 2 and a value of 4 are both refused.
  struct Case {
    const char *name;
    Bytes message;
    NET_DROP_REASON reason;
  } cases[] = {
      {"shorter than the header and cookie", Prefix(Header(), 239), NET_DROP_REASON::Truncated},
      {"no magic cookie", With(Header(), 239, 0x62), NET_DROP_REASON::BadMagic},
      {"option running past the message", Concat({Header(), {DHCP_OPTION_DNS, 8, 192, 0, 2, 53}}),
       NET_DROP_REASON::BadOption},
      {"option without its length byte", Concat({Header(), {DHCP_OPTION_MESSAGE_TYPE, 1, 5, DHCP_OPTION_DNS}}),
       NET_DROP_REASON::BadOption},
      {"overload of two bytes", Concat({Header(), {DHCP_OPTION_OVERLOAD, 2, 1, 1, DHCP_OPTION_END}}),
       NET_DROP_REASON::BadOption},
      {"overload of 4", Concat({Header(), {DHCP_OPTION_OVERLOAD, 1, 4, DHCP_OPTION_END}}), NET_DROP_REASON::BadOption},
      {"overloaded file running past its field", Concat({Header({}, fileRunsPast), overloadFile}),
       NET_DROP_REASON::BadOption},
      {"overload inside the overloaded file", Concat({Header({}, overloadInFile), overloadFile}),
       NET_DROP_REASON::BadOption},
  };
  for (const Case &c : cases) {
    DHCP_WIRE_VIEW view;
    EXPECT_EQ(Parse(c.message, &view).Reason, c.reason) << c.name;
  }
  DHCP_WIRE_VIEW view;
  // The length alone would be enough, so it is the null pointer that has to be caught, and before
  // any byte is read.
  EXPECT_EQ(DhcpWireParse(nullptr, 300, &view).Reason, NET_DROP_REASON::Truncated);
}

// Lookups take what the option's length allows and nothing else.
TEST(DhcpWire, LookupsCheckTheOptionsLength) {
  // An address lookup wants whole addresses, at least one, and gives the first; a number must be
  // exactly 4 bytes. So 8 bytes pass as an address only, while 6 and 0 pass as neither.
  struct Case {
    const char *name;
    Bytes option;
    bool address, number;
  } cases[] = {
      {"one address", {DHCP_OPTION_ROUTER, 4, 1, 2, 3, 4}, true, true},
      {"two addresses", {DHCP_OPTION_ROUTER, 8, 1, 2, 3, 4, 5, 6, 7, 8}, true, false},
      {"six bytes", {DHCP_OPTION_ROUTER, 6, 1, 2, 3, 4, 5, 6}, false, false},
      {"empty", {DHCP_OPTION_ROUTER, 0}, false, false},
  };
  for (const Case &c : cases) {
    DHCP_WIRE_VIEW view;
    // Parsing accepts every row, since it asks only that an option fits into the message; whether
    // the length suits the option is left to the lookup.
    ASSERT_TRUE(Parse(Concat({Header(), c.option, {DHCP_OPTION_END}}), &view).Passed()) << c.name;
    UINT32 value = 0;
    EXPECT_EQ(DhcpWireAddressOption(view, DHCP_OPTION_ROUTER, &value), c.address) << c.name;
    EXPECT_EQ(DhcpWireUint32Option(view, DHCP_OPTION_ROUTER, &value), c.number) << c.name;
  }
  DHCP_WIRE_VIEW view;
  ASSERT_TRUE(Parse(Concat({Header(), {DHCP_OPTION_MESSAGE_TYPE, 2, 5, 5, DHCP_OPTION_END}}), &view).Passed());
  // The same answer as for a missing option, so a caller has one case to handle.
  EXPECT_EQ(DhcpWireMessageType(view), 0) << "a message type of two bytes is none";
}

}  // namespace
}  // namespace wiretest
