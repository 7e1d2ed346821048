// TFTP: each packet kind round trips through parse and emit, each malformed field is refused
// for its own reason without a byte read past the packet, and the option values are held to
// the ranges of RFC 2348, 2349 and 7440.
#include <algorithm>
#include <string>

#include "net/wire/TftpWire.h"
#include "tests/net/wire/WireTestSupport.h"

namespace {

using namespace wiretest;

// Adds no terminator, which is what the rows with unterminated strings rely on.
Bytes Text(const std::string &text) { return Bytes(text.begin(), text.end()); }
// Strings with their terminators: Z("a", "b") is "a\0b\0".
Bytes Z(std::initializer_list<std::string> strings) {
  Bytes out;
  for (const std::string &s : strings) {
    out.insert(out.end(), s.begin(), s.end());
    // An empty string still gives its zero byte, so Z({"", "1468"}) starts with an empty name.
    out.push_back(0);
  }
  return out;
}

// The opcode takes 2 bytes and the name and mode 6 each, so the options start at 14. They take 8 +
// 5 + 6 + 2 = 21 bytes, 35 in all.
const Bytes kRrq = Concat({Hex("0001"), Z({"Image", "octet", "blksize", "1468", "tsize", "0"})});
const Bytes kOack = Concat({Hex("0006"), Z({"blksize", "1468", "tsize", "3000", "windowsize", "16"})});
const Bytes kData = Concat({Hex("0003 0007"), Text("abc")});
const Bytes kAck = Hex("0004 ffff");
const Bytes kError = Concat({Hex("0005 0001"), Z({"File not found"})});

// As the packet object ends with the call, callers read back numbers such as the block or the data
// length. Tests that follow a pointer in the view parse an Exact they hold themselves.
NET_CHECK Parse(const Bytes &bytes, TFTP_WIRE_VIEW *view = nullptr) {
  Exact packet(bytes);
  TFTP_WIRE_VIEW local{};
  return TftpWireParse(packet.Data(), packet.Size(), view != nullptr ? view : &local);
}

NET_CHECK ReadOptions(const Bytes &list, TFTP_OPTION_VALUES *values = nullptr) {
  Exact options(list);
  TFTP_OPTION_VALUES local{};
  return TftpWireReadOptions(options.Data(), options.Size(), values != nullptr ? values : &local);
}

// Built from the length, so the text need not be terminated; the error message without its
// terminator depends on this.
std::string Str(const CHAR8 *text, UINT32 length) { return std::string(text, length); }

TEST(TftpWire, ARequestRoundTripsWithItsOptions) {
  Exact packet(kRrq);
  TFTP_WIRE_VIEW view{};
  ASSERT_TRUE(TftpWireParse(packet.Data(), packet.Size(), &view).Passed());
  EXPECT_EQ(view.OpCode, EFI_MTFTP4_OPCODE_RRQ);
  // Comparing as a C string works because the terminators lie in the packet, and a request lacking
  // one is refused by the parse.
  EXPECT_STREQ(view.FileName, "Image");
  EXPECT_STREQ(view.Mode, "octet");
  EXPECT_EQ(view.Options, packet.Data() + 14);
  EXPECT_EQ(view.OptionsLength, 21u);

  // The offset carries the position from one call to the next, so it must start at 0 and be left
  // alone between calls.
  UINT32 offset = 0;
  TFTP_OPTION option{};
  bool found = false;
  ASSERT_TRUE(TftpWireNextOption(view.Options, view.OptionsLength, &offset, &option, &found).Passed());
  ASSERT_TRUE(found);
  EXPECT_EQ(Str(option.Name, option.NameLength), "blksize");
  EXPECT_EQ(Str(option.Value, option.ValueLength), "1468");
  EXPECT_EQ(TftpWireOptionKind(option), TFTP_OPTION_KIND::BlockSize);
  ASSERT_TRUE(TftpWireNextOption(view.Options, view.OptionsLength, &offset, &option, &found).Passed());
  EXPECT_EQ(TftpWireOptionKind(option), TFTP_OPTION_KIND::TransferSize);
  ASSERT_TRUE(TftpWireNextOption(view.Options, view.OptionsLength, &offset, &option, &found).Passed());
  // Running out of options is a pass with found false, not a refusal. A loop has to test both the
  // check and found.
  EXPECT_FALSE(found);

  const TFTP_OPTION_TEXT options[] = {{"blksize", "1468"}, {"tsize", "0"}};
  Bytes out(TFTP_REQUEST_MAX, 0xEE);
  ASSERT_EQ(TftpWireEmitRequest(out.data(), UINT32(out.size()), EFI_MTFTP4_OPCODE_RRQ, "Image", "octet", options, 2),
            kRrq.size());
  EXPECT_EQ(Prefix(out, kRrq.size()), kRrq);
  // One byte short of the last terminator: nothing usable.
  EXPECT_EQ(TftpWireEmitRequest(out.data(), UINT32(kRrq.size() - 1), EFI_MTFTP4_OPCODE_RRQ, "Image", "octet", options,
                                2),
            0u);
}

TEST(TftpWire, DataAckErrorAndOackRoundTrip) {
  // One view serves each packet kind in turn, so a field means something only for the opcode just
  // parsed.
  TFTP_WIRE_VIEW view{};
  Bytes out(64, 0xEE);

  Exact data(kData);
  ASSERT_TRUE(TftpWireParse(data.Data(), data.Size(), &view).Passed());
  EXPECT_EQ(view.OpCode, EFI_MTFTP4_OPCODE_DATA);
  EXPECT_EQ(view.Block, 7);
  EXPECT_EQ(view.Data, data.Data() + 4);
  EXPECT_EQ(view.DataLength, 3u);
  // The payload goes in first, behind the 4-byte header: the emit is told its length but gets no
  // pointer to it. It returns header and data together, 4 + 3 = 7.
  std::copy(view.Data, view.Data + view.DataLength, out.begin() + 4);
  ASSERT_EQ(TftpWireEmitData(out.data(), 64, 7, 3), 7u);
  EXPECT_EQ(Prefix(out, 7), kData);
  // 6 bytes would hold the header, but the room is checked for header and data together.
  EXPECT_EQ(TftpWireEmitData(out.data(), 6, 7, 3), 0u);

  ASSERT_TRUE(Parse(kAck, &view).Passed());
  EXPECT_EQ(view.OpCode, EFI_MTFTP4_OPCODE_ACK);
  EXPECT_EQ(view.Block, 0xFFFF);
  ASSERT_EQ(TftpWireEmitAck(out.data(), 64, 0xFFFF), 4u);
  EXPECT_EQ(Prefix(out, 4), kAck);
  // Padding after an ACK's block number is not part of it.
  ASSERT_TRUE(Parse(Concat({kAck, Hex("0000")}), &view).Passed());
  EXPECT_EQ(view.Block, 0xFFFF);

  Exact error(kError);
  ASSERT_TRUE(TftpWireParse(error.Data(), error.Size(), &view).Passed());
  EXPECT_EQ(view.OpCode, EFI_MTFTP4_OPCODE_ERROR);
  EXPECT_EQ(view.ErrorCode, EFI_MTFTP4_ERRORCODE_FILE_NOT_FOUND);
  // The message length leaves out the terminator, so the terminated and the unterminated packet
  // give the same 14 characters.
  EXPECT_EQ(Str(view.Message, view.MessageLength), "File not found");
  ASSERT_EQ(TftpWireEmitError(out.data(), 64, 1, "File not found"), kError.size());
  EXPECT_EQ(Prefix(out, kError.size()), kError);
  // A sender that leaves the terminator out still says what went wrong.
  Exact unterminated(Prefix(kError, kError.size() - 1));
  ASSERT_TRUE(TftpWireParse(unterminated.Data(), unterminated.Size(), &view).Passed());
  EXPECT_EQ(Str(view.Message, view.MessageLength), "File not found");

  Exact oack(kOack);
  ASSERT_TRUE(TftpWireParse(oack.Data(), oack.Size(), &view).Passed());
  EXPECT_EQ(view.OpCode, EFI_MTFTP4_OPCODE_OACK);
  // An OACK has no name or mode, so its options begin right after the opcode.
  EXPECT_EQ(view.Options, oack.Data() + 2);
  TFTP_OPTION_VALUES values{};
  ASSERT_TRUE(TftpWireReadOptions(view.Options, view.OptionsLength, &values).Passed());
  EXPECT_TRUE(values.HasBlockSize && values.HasTransferSize && values.HasWindowSize);
  // The flags tell an option that was absent from one that was sent, which the value alone could
  // not: a tsize of 0 is a proper request.
  EXPECT_FALSE(values.HasTimeout);
  EXPECT_EQ(values.BlockSize, 1468u);
  EXPECT_EQ(values.TransferSize, 3000u);
  EXPECT_EQ(values.WindowSize, 16u);
  const TFTP_OPTION_TEXT granted[] = {{"blksize", "1468"}, {"tsize", "3000"}, {"windowsize", "16"}};
  ASSERT_EQ(TftpWireEmitOack(out.data(), 64, granted, 3), kOack.size());
  EXPECT_EQ(Prefix(out, kOack.size()), kOack);
}

// The option list is checked during the parse, so a request or OACK with a broken pair is refused
// whole, before a caller walks it. "Opcode in the wrong byte" reads as 0x0300; it would pass for
// DATA only with the bytes swapped. The trailing "x" starts another name that never ends.
TEST(TftpWire, MalformedPacketsAreRefusedForTheirReason) {
  struct Case {
    const char *what;
    Bytes packet;
    NET_DROP_REASON reason;
  };
  const Case cases[] = {
      {"empty", {}, NET_DROP_REASON::Truncated},
      {"half an opcode", Hex("00"), NET_DROP_REASON::Truncated},
      {"data without its block number", Hex("0003 00"), NET_DROP_REASON::Truncated},
      {"ack without its block number", Hex("0004"), NET_DROP_REASON::Truncated},
      {"error without its code", Hex("0005 00"), NET_DROP_REASON::Truncated},
      {"opcode 0", Hex("0000 0001"), NET_DROP_REASON::BadOperation},
      {"opcode 7 (not in the RFCs)", Hex("0007 0001"), NET_DROP_REASON::BadOperation},
      {"opcode in the wrong byte", Hex("0300 0001 61"), NET_DROP_REASON::BadOperation},
      {"request name unterminated", Concat({Hex("0001"), Text("Image")}), NET_DROP_REASON::BadOption},
      {"request mode unterminated", Concat({Hex("0001"), Z({"Image"}), Text("octet")}), NET_DROP_REASON::BadOption},
      {"request option without value", Concat({Hex("0001"), Z({"Image", "octet", "tsize"})}),
       NET_DROP_REASON::BadOption},
      {"oack name without value", Concat({Hex("0006"), Z({"blksize"})}), NET_DROP_REASON::BadOption},
      {"oack value unterminated", Concat({Hex("0006"), Z({"blksize"}), Text("1468")}), NET_DROP_REASON::BadOption},
      {"oack empty name", Concat({Hex("0006"), Z({"", "1468"})}), NET_DROP_REASON::BadOption},
      {"oack trailing byte", Concat({kOack, Text("x")}), NET_DROP_REASON::BadOption},
  };
  for (const Case &c : cases) {
    TFTP_WIRE_VIEW view{};
    // A value that is no opcode of TFTP, so a write to this field before the refusal would show.
    view.OpCode = 0xBEEF;
    EXPECT_EQ(Parse(c.packet, &view).Reason, c.reason) << c.what;
    EXPECT_EQ(view.OpCode, 0xBEEF) << c.what << ": a refused packet leaves the view as it was";
  }
  // An OACK may grant nothing; a DATA packet may carry nothing (the end of a file of whole
  // blocks).
  EXPECT_TRUE(Parse(Hex("0006")).Passed());
  TFTP_WIRE_VIEW view{};
  ASSERT_TRUE(Parse(Hex("0003 0002"), &view).Passed());
  // Four bytes are a complete DATA packet, so an empty block is a length of 0 and not a truncated
  // packet.
  EXPECT_EQ(view.DataLength, 0u);
}

// Each numeric limit is tried at its edge and one beyond, which catches a comparison that is off
// by one. 18446744073709551615 is the largest 64-bit value; one more must be noticed as an
// overflow, not wrapped to 0. An empty value is refused for tsize but accepted for an unknown
// option, whose value is not examined. A repeated option is refused, so neither value quietly
// wins.
TEST(TftpWire, OptionValuesAreHeldToTheirRanges) {
  struct Case {
    const char *what;
    Bytes list;
    bool passes;
  };
  const Case cases[] = {
      {"blksize at its minimum", Z({"blksize", "8"}), true},
      {"blksize at its maximum", Z({"blksize", "65464"}), true},
      {"blksize below", Z({"blksize", "7"}), false},
      {"blksize above", Z({"blksize", "65465"}), false},
      {"timeout 0", Z({"timeout", "0"}), false},
      {"timeout 255", Z({"timeout", "255"}), true},
      {"timeout 256", Z({"timeout", "256"}), false},
      {"windowsize 0", Z({"windowsize", "0"}), false},
      {"windowsize 65535", Z({"windowsize", "65535"}), true},
      {"windowsize 65536", Z({"windowsize", "65536"}), false},
      {"tsize of 64 bits", Z({"tsize", "18446744073709551615"}), true},
      {"tsize past 64 bits", Z({"tsize", "18446744073709551616"}), false},
      {"tsize with a letter", Z({"tsize", "12a"}), false},
      {"tsize with a sign", Z({"tsize", "+12"}), false},
      {"tsize empty", Z({"tsize", ""}), false},
      {"blksize twice", Z({"blksize", "512", "blksize", "1024"}), false},
      {"names in any case", Z({"BlkSize", "1024", "TSIZE", "5"}), true},
      {"unknown options passed over", Z({"rollover", "x", "multicast", ""}), true},
  };
  for (const Case &c : cases) {
    const NET_CHECK check = ReadOptions(c.list);
    EXPECT_EQ(check.Passed(), c.passes) << c.what;
    // The reason is compared for refused rows only, since a passing check has none to give.
    if (!c.passes) EXPECT_EQ(check.Reason, NET_DROP_REASON::BadOption) << c.what;
  }
  // The table shows that mixed-case names pass, which an ignored unknown option would do too.
  // Reading the values back shows they were recognised.
  TFTP_OPTION_VALUES values{};
  ASSERT_TRUE(ReadOptions(Z({"BlkSize", "1024", "TSIZE", "5"}), &values).Passed());
  EXPECT_EQ(values.BlockSize, 1024u);
  EXPECT_EQ(values.TransferSize, 5u);
}

TEST(TftpWire, NumbersAreFormattedWithinTheirRoom) {
  // The largest 64-bit number has 20 digits, and the terminator makes 21.
  CHAR8 text[21];
  ASSERT_TRUE(TftpWireFormatNumber(0, text, sizeof(text)));
  EXPECT_STREQ(text, "0");
  ASSERT_TRUE(TftpWireFormatNumber(~UINT64(0), text, sizeof(text)));
  EXPECT_STREQ(text, "18446744073709551615");
  // The terminator counts towards the room: "1468" needs 5 bytes, so 4 fail and 5 are just enough.
  EXPECT_FALSE(TftpWireFormatNumber(1468, text, 4));
  ASSERT_TRUE(TftpWireFormatNumber(1468, text, 5));
  EXPECT_STREQ(text, "1468");
}

}  // namespace
