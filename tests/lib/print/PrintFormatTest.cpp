// What each conversion, flag, width and precision produces. Every case runs with ASCII and
// UTF-16 formats into ASCII and UTF-16 buffers, and in count-only mode.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "PrintTestSupport.h"

namespace {

using namespace print_test;

// Slots hold unsigned 64-bit values, so a negative argument is sign-extended first: Neg(-42) is
// 0xFFFFFFFFFFFFFFD6. A 32-bit conversion reads the low half, 0xFFFFFFD6, and still sees -42,
// while %ld and %lx see the whole value.
constexpr UINT64 Neg(INT64 v) { return UINT64(v); }
// The status rows need the plain number and the error form of the same code to differ: 1 prints a
// warning text, Err(1) prints "Load Error".
constexpr UINT64 Err(UINT64 code) { return EfiErrorCode(code); }

const EFI_GUID kGuid = {0x5b446ed1, 0xe30b, 0x4faa, {0x87, 0x1a, 0x36, 0x54, 0xec, 0xa3, 0x60, 0x80}};
// 36 characters with upper-case digits, so the width 38 in GuidWidth adds exactly two spaces.
const char *const kGuidText = "5B446ED1-E30B-4FAA-871A-3654ECA36080";
// The same GUID one byte off its natural alignment.
const UINT8 kUnalignedGuid[17] = {0x00, 0xd1, 0x6e, 0x44, 0x5b, 0x0b, 0xe3, 0xaa, 0x4f,
                                  0x87, 0x1a, 0x36, 0x54, 0xec, 0xa3, 0x60, 0x80};
// Year, month, day, hour, minute. Month, day, hour and minute have one digit here, so the expected
// text shows each of them zero filled to two.
const EFI_TIME kTime = {2016, 3, 7, 9, 5, 0, 0, 0, 0, 0, 0};
// A year below 1000 shows that the year is filled to four digits: 99 prints as 0099.
const EFI_TIME kEarlyTime = {99, 12, 31, 23, 59, 0, 0, 0, 0, 0, 0};
// No terminator: only a precision makes it printable.
const char kUnterminated[2] = {'x', 'y'};

struct FormatCase {
  const char *Name;
  const char *Format;
  // One slot per argument in the order the format consumes them. A star takes its own slot ahead
  // of the value, so "%*d" with {5, 42} is width 5, value 42. Pointer slots don't own their
  // target, which must outlive the table: literals and namespace-scope constants do.
  Slots Args;
  // Plain ASCII, so its size is also the expected character count for both output widths.
  std::string Expected;
};

// The table is built on the first call and lives until the program ends, so the returned reference
// and the name pointers in the copied parameters stay valid.
const std::vector<FormatCase> &Cases() {
  // Precision means different things by type. For numbers it is the least count of digits: "%6.3d"
  // of -7 makes 007, then -007, then pads to six with two spaces. For text it is the exact field:
  // "%.2a" cuts "abcdef" to "ab" and "%.5a" pads "ab" with three spaces. %x and %X both print
  // upper-case digits, but a width zero fills only with %X. A line feed becomes CR LF, and a CR
  // directly next to it joins that pair instead of adding another.
  static const std::vector<FormatCase> cases = {
      // Decimal.
      {"Decimal", "%d", {12345}, "12345"},
      {"DecimalNegativeWidth", "%5d", {Neg(-42)}, "  -42"},
      {"DecimalZeroFillSignTakesWidthPlace", "%05d", {Neg(-42)}, "-0042"},
      {"DecimalLeftJustified", "%-5d|", {Neg(-42)}, "-42  |"},
      {"DecimalLeftIgnoresZeroFill", "%-05d|", {42}, "42   |"},
      {"DecimalPlus", "%+d", {7}, "+7"},
      {"DecimalBlank", "% d", {7}, " 7"},
      {"DecimalPlusWinsOverBlank", "% +d", {7}, "+7"},
      {"DecimalPlusZeroFill", "%+05d", {7}, "+0007"},
      {"DecimalInt32Min", "%d", {Neg(INT32_MIN)}, "-2147483648"},
      {"DecimalReadsLow32Bits", "%d", {0x100000005ull}, "5"},
      {"DecimalLow32BitsAreSigned", "%d", {0xFFFFFFFFull}, "-1"},
      {"Decimal64Min", "%ld", {Neg(INT64_MIN)}, "-9223372036854775808"},
      {"Decimal64UpperL", "%Ld", {10000000000ull}, "10000000000"},
      {"DecimalPrecision", "%.3d", {7}, "007"},
      {"DecimalPrecisionWidthAndSign", "%6.3d|", {Neg(-7)}, "  -007|"},
      {"DecimalZeroWithPrecisionZeroIsEmpty", "%.0d|", {0}, "|"},
      {"DecimalDotAloneIsPrecisionZero", "%.d|", {0}, "|"},
      {"DecimalPrecisionZeroNonZero", "%.0d", {5}, "5"},
      {"DecimalPlusOnEmptyZero", "%+.0d|", {0}, "+|"},
      {"DecimalStarWidth", "%*d|", {5, 42}, "   42|"},
      {"DecimalStarPrecision", "%.*d", {4, 42}, "0042"},
      {"DecimalStarWidthLeft", "%-*d|", {4, 1}, "1   |"},
      // Unsigned.
      {"Unsigned32", "%u", {0xFFFFFFFFull}, "4294967295"},
      {"UnsignedReadsLow32Bits", "%u", {0x100000007ull}, "7"},
      {"UnsignedIgnoresPlus", "%+u", {5}, "5"},
      {"Unsigned64Max", "%lu", {UINT64_MAX}, "18446744073709551615"},
      // Thousands separators.
      {"Thousands", "%,d", {1234567}, "1,234,567"},
      {"ThousandsZero", "%,d", {0}, "0"},
      {"ThousandsThreeDigits", "%,d", {123}, "123"},
      {"ThousandsFourDigits", "%,d", {1000}, "1,000"},
      {"ThousandsNegative", "%,d", {Neg(-1234)}, "-1,234"},
      {"ThousandsPlus", "%+,d", {1234}, "+1,234"},
      {"Thousands64", "%,ld", {1234567890123ull}, "1,234,567,890,123"},
      {"ThousandsUnsigned64Max", "%,lu", {UINT64_MAX}, "18,446,744,073,709,551,615"},
      {"ThousandsTurnsZeroFillOff", "%,08d", {1234}, "   1,234"},
      {"ThousandsResetsPrecision", "%,.5d", {12}, "12"},
      {"ThousandsIgnoredForHex", "%,x", {0x12345}, "12345"},
      // Hexadecimal.
      {"HexLower", "%x", {255}, "FF"},
      {"HexUpper", "%X", {255}, "FF"},
      {"HexZeroFilledWidth", "%08X", {255}, "000000FF"},
      {"HexUpperWidthZeroFills", "%8X", {255}, "000000FF"},
      {"HexLowerWidthPadsSpaces", "%8x", {255}, "      FF"},
      {"HexUpperLeft", "%-8X|", {255}, "FF      |"},
      {"HexZero", "%x", {0}, "0"},
      {"HexNegative32IsUnsigned", "%x", {Neg(-1)}, "FFFFFFFF"},
      {"HexNegative64", "%lx", {Neg(-1)}, "FFFFFFFFFFFFFFFF"},
      {"Hex64", "%lX", {0xDEADBEEF12345678ull}, "DEADBEEF12345678"},
      // Pointers.
      {"Pointer", "%p", {0x1234}, "1234"},
      {"PointerWidthZeroFills", "%10p", {0x1234}, "0000001234"},
      {"PointerDiscardsSignAndSize", "%+ 010lp", {0x1234}, "0000001234"},
      {"PointerLeft", "%-10p|", {0x1234}, "1234      |"},
      {"Pointer64", "%p", {0xFFFF800012345678ull}, "FFFF800012345678"},
      // Characters.
      {"Character", "%c", {'A'}, "A"},
      {"CharacterWidth", "%3c|", {'A'}, "  A|"},
      {"CharacterLeft", "%-3c|", {'A'}, "A  |"},
      // Strings.
      {"AsciiPrecisionCuts", "%.2a", {Ptr("abcdef")}, "ab"},
      {"AsciiPrecisionPadsLeft", "%.5a", {Ptr("ab")}, "   ab"},
      {"AsciiStarPrecision", "%.*a", {3, Ptr("abcdef")}, "abc"},
      {"AsciiPrecisionZero", "%.0a|", {Ptr("ab")}, "|"},
      {"AsciiEmptyWidth", "%3a|", {Ptr("")}, "   |"},
      {"AsciiPrecisionBoundsUnterminated", "%.2a|", {Ptr(kUnterminated)}, "xy|"},
      {"AsciiNull", "%a", {0}, "<null string>"},
      {"Utf16Width", "%6s|", {Ptr(u"ab")}, "    ab|"},
      {"Utf16Left", "%-6s|", {Ptr(u"ab")}, "ab    |"},
      {"Utf16UpperS", "%S", {Ptr(u"xy")}, "xy"},
      {"Utf16WithSize", "%ls", {Ptr(u"xy")}, "xy"},
      {"Utf16Null", "%s", {0}, "<null string>"},
      {"Utf16NullPrecision", "%.4s", {0}, "<nul"},
      // GUIDs, times and status codes.
      {"Guid", "%g", {Ptr(&kGuid)}, kGuidText},
      {"GuidUnaligned", "%g", {Ptr(kUnalignedGuid + 1)}, kGuidText},
      {"GuidNull", "%g", {0}, "<null guid>"},
      {"GuidWidth", "%38g|", {Ptr(&kGuid)}, std::string("  ") + kGuidText + "|"},
      {"GuidPrecision", "%.8g", {Ptr(&kGuid)}, "5B446ED1"},
      {"Time", "%t", {Ptr(&kTime)}, "03/07/2016  09:05"},
      {"TimeSmallYear", "%t", {Ptr(&kEarlyTime)}, "12/31/0099  23:59"},
      {"TimeNull", "%t", {0}, "<null time>"},
      {"StatusSuccess", "%r", {EFI_SUCCESS}, "Success"},
      {"StatusFirstWarning", "%r", {1}, "Warning Unknown Glyph"},
      {"StatusLastWarning", "%r", {5}, "Warning Stale Data"},
      {"StatusWarningPastTable", "%r", {6}, "00000006"},
      {"StatusFirstError", "%r", {Err(1)}, "Load Error"},
      {"StatusNotFound", "%r", {EFI_NOT_FOUND}, "Not Found"},
      {"StatusError28", "%r", {Err(28)}, "End of Media"},
      {"StatusError29Placeholder", "%r", {Err(29)}, "Reserved (29)"},
      {"StatusError30Placeholder", "%r", {Err(30)}, "Reserved (30)"},
      {"StatusError31", "%r", {EFI_END_OF_FILE}, "End of File"},
      {"StatusError32", "%r", {EFI_INVALID_LANGUAGE}, "Invalid Language"},
      {"StatusError33", "%r", {EFI_COMPROMISED_DATA}, "Compromised Data"},
      {"StatusError34PastTable", "%r", {Err(34)}, "00000022"},
      {"StatusErrorZero", "%r", {Err(0)}, "00000000"},
      {"StatusErrorLow32Bits", "%r", {Err(0x40)}, "00000040"},
      {"StatusLargeNonError", "%r", {0x123456789ull}, "23456789"},
      {"StatusWidthLeft", "%-12r|", {EFI_NOT_FOUND}, "Not Found   |"},
      {"StatusWidth", "%12r", {EFI_NOT_FOUND}, "   Not Found"},
      // Line ends.
      {"LineFeed", "a\nb", {}, "a\r\nb"},
      {"LineFeedCarriageReturn", "a\n\rb", {}, "a\r\nb"},
      {"CarriageReturnLineFeed", "a\r\nb", {}, "a\r\nb"},
      {"LoneCarriageReturn", "a\rb", {}, "a\rb"},
      {"TwoLineFeeds", "\n\n", {}, "\r\n\r\n"},
      {"TwoCarriageReturns", "\r\r", {}, "\r\r"},
      {"LineFeedPairThenLineFeed", "\n\r\n", {}, "\r\n\r\n"},
      {"CarriageReturnPairThenCarriageReturn", "\r\n\r", {}, "\r\n\r"},
      {"PercentLineFeed", "%\n", {}, "\r\n"},
      {"PercentLineFeedPair", "x%\n\ry", {}, "x\r\ny"},
      {"PercentCarriageReturn", "%\r", {}, "\r"},
      // Everything else.
      {"UnknownTypePrintsItself", "%q", {}, "q"},
      {"PercentPercent", "50%%", {}, "50%"},
      {"UnknownTypeWidth", "%3%", {}, "  %"},
      {"TrailingPercentEndsOutput", "ab%", {}, "ab"},
      {"TrailingFlagsEndOutput", "ab%-08", {}, "ab"},
      {"Mixed", "IP %d.%d.%d.%d/%d %a", {192, 0, 2, 1, 24, Ptr("up")}, "IP 192.0.2.1/24 up"},
      {"Empty", "", {}, ""},
  };
  return cases;
}

using Param = std::tuple<FormatCase, Mode>;

// The fixture has no state, so each pair of case and mode runs on its own and can be filtered by
// name.
class PrintFormatTest : public testing::TestWithParam<Param> {};

// The default buffer of 512 characters is far larger than the longest expected text. Cutting at
// the end of a buffer is therefore not exercised here; RunFormat would report an empty text and
// Terminated false if the count reached the buffer size.
TEST_P(PrintFormatTest, ProducesExpectedText) {
  const auto &[c, mode] = GetParam();
  // Owns both widths of the format string. For returns a pointer into it, so it has to live across
  // both engine calls below.
  const Format format{std::string(c.Format)};

  // The buffer starts out filled with 0xA5, so a NUL found after the text was written by the
  // engine.
  const RunResult r = RunFormat(mode.Flags, format, c.Args);
  // Output of either width is read back as UTF-16 units, which lets one expected string serve all
  // four modes.
  EXPECT_EQ(r.Text, Widen(c.Expected));
  // The count leaves out the NUL and is taken after line-end conversion: "a\nb" has three
  // characters but counts as 4.
  EXPECT_EQ(r.Count, c.Expected.size());
  EXPECT_TRUE(r.Terminated);

  // Count-only mode counts the same characters and needs no buffer.
  EXPECT_EQ(CallEngine(nullptr, 0, mode.Flags | PRINT_FLAG_COUNT_ONLY, format.For(mode.Flags), c.Args),
            c.Expected.size());
}

// Combine crosses the table with the four modes, so a new row adds four tests. GoogleTest requires
// the generated names to be unique and made of letters, digits and underscores, which limits what
// a row's Name may contain.
INSTANTIATE_TEST_SUITE_P(Cases, PrintFormatTest, testing::Combine(testing::ValuesIn(Cases()), testing::ValuesIn(kModes)),
                         [](const testing::TestParamInfo<Param> &info) {
                           // Gives names such as Decimal_AsciiToUtf16.
                           return std::string(std::get<0>(info.param).Name) + "_" + std::get<1>(info.param).Name;
                         });

// Characters outside ASCII: an ASCII byte is zero-extended, a UTF-16 character written to
// ASCII output keeps its low byte.
struct WideCase {
  const char *Name;
  // Written as UTF-16 even for an ASCII format; the test narrows it when AsciiFormat is set.
  std::u16string Format;
  bool AsciiFormat;
  UINTN Flags;
  Slots Args;
  // For ASCII output each unit stands for one output byte, so u"\xE9\x2D" means the two bytes E9
  // and 2D.
  std::u16string Expected;
};

TEST(PrintFormatWideTest, ConvertsBetweenCharacterWidths) {
  constexpr UINTN kUtf16 = PRINT_FLAG_UTF16_OUT | PRINT_FLAG_UTF16_FORMAT;
  constexpr UINTN kToAscii = PRINT_FLAG_UTF16_FORMAT;
  // U+263A loses its high byte in ASCII output and becomes 0x3A, and U+4E2D becomes 0x2D. In the
  // other direction the byte 0xE9 has to become U+00E9; a sign-extended char would give U+FFE9
  // instead.
  const std::vector<WideCase> cases = {
      {"CharacterToUtf16", u"%c", false, kUtf16, {0x263A}, u"\u263A"},
      {"CharacterToAscii", u"%c", false, kToAscii, {0x263A}, u"\x3A"},
      {"AsciiHighByteZeroExtended", u"%a", false, kUtf16, {Ptr("\xE9")}, u"\u00E9"},
      {"Utf16StringToUtf16", u"%s", false, kUtf16, {Ptr(u"\u00E9\u4E2D")}, u"\u00E9\u4E2D"},
      {"Utf16StringToAscii", u"%s", false, kToAscii, {Ptr(u"\u00E9\u4E2D")}, u"\xE9\x2D"},
      {"FormatCharacterToUtf16", u"\u4E2D%d", false, kUtf16, {5}, u"\u4E2D5"},
      {"FormatCharacterToAscii", u"\u4E2D%d", false, kToAscii, {5}, u"\x2D" u"5"},
      {"UnknownWideTypeToUtf16", u"%\u4E2D", false, kUtf16, {}, u"\u4E2D"},
      {"AsciiFormatHighByte", u"\xE9", true, PRINT_FLAG_UTF16_OUT, {}, u"\u00E9"},
  };
  for (const WideCase &c : cases) {
    SCOPED_TRACE(c.Name);
    std::string ascii;
    // Only a row with AsciiFormat uses this copy. Its format character U+00E9 fits in one byte, so
    // nothing is lost there.
    for (char16_t ch : c.Format) ascii.push_back(char(ch));
    const Format format = c.AsciiFormat ? Format{ascii} : Format{c.Format};
    const RunResult r = RunFormat(c.Flags, format, c.Args);
    EXPECT_EQ(r.Text, c.Expected);
    EXPECT_TRUE(r.Terminated);
  }
}

}  // namespace
