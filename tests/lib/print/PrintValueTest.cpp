// PrintValueUtf16: one value, zero filled or with thousands separators, cut at its width.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/print/Print.h"

namespace {

struct ValueCase {
  const char *Name;
  UINTN Flags;
  INT64 Value;
  // Limits the text and, with zero fill, is also its minimum length: 42 at width 5 stays "42"
  // without the flag. Zero means neither limit nor fill.
  UINTN Width;
  std::u16string Expected;
};

constexpr UINTN kZero = PRINT_FLAG_ZERO_FILL;
constexpr UINTN kHex = PRINT_FLAG_HEX;
constexpr UINTN kThousands = PRINT_FLAG_THOUSANDS;

// The returned length leaves out the NUL and is the length after cutting: 12345 at width 3 returns
// 3 and leaves "123". A minus sign counts towards the width, so -12345 becomes "-12".
TEST(PrintValueTest, FormatsOneValue) {
  const std::vector<ValueCase> cases = {
      {"HexZeroFilled", kZero | kHex, 10, 2, u"0A"},
      {"HexWidthZeroMeansNoFill", kZero | kHex, 10, 0, u"A"},
      {"NegativeZeroFilledSignTakesWidthPlace", kZero, -5, 4, u"-005"},
      {"DecimalNoPaddingWithoutZeroFill", 0, 42, 5, u"42"},
      {"LeftHasNoEffect", PRINT_FLAG_LEFT | kZero, 7, 3, u"007"},
      {"Thousands", kThousands, 1234567, 0, u"1,234,567"},
      {"ThousandsNegative", kThousands, -1234567, 0, u"-1,234,567"},
      {"ThousandsTurnsZeroFillOff", kThousands | kZero, 12, 8, u"12"},
      {"HexNegativeIsUnsigned64", kHex, -1, 0, u"FFFFFFFFFFFFFFFF"},
      {"Int64Min", 0, INT64_MIN, 0, u"-9223372036854775808"},
      {"Int64MinThousands", kThousands, INT64_MIN, 0, u"-9,223,372,036,854,775,808"},
      {"Zero", 0, 0, 0, u"0"},
      {"ZeroFilledZero", kZero, 0, 3, u"000"},
      {"CutAtWidth", 0, 12345, 3, u"123"},
      {"NegativeCutAtWidth", kZero, -12345, 3, u"-12"},
      {"FullWidth", kZero, 1, 37, std::u16string(36, u'0') + u"1"},
  };
  for (const ValueCase &c : cases) {
    SCOPED_TRACE(c.Name);
    // Room for the widest text (37 characters and the NUL) plus a guard.
    CHAR16 buffer[40];
    // A known filler makes any stray write visible in the check at the end of the loop.
    for (CHAR16 &ch : buffer) ch = u'#';
    const UINTN length = PrintValueUtf16(buffer, c.Flags, c.Value, c.Width);
    EXPECT_EQ(length, c.Expected.size());
    EXPECT_EQ(std::u16string(buffer), c.Expected);
    // The text may use indexes up to limit - 1 and the NUL the one at limit, so the guard starts
    // at limit + 1: for width 3 that is index 4.
    const UINTN limit = c.Width == 0 ? 37 : c.Width;
    for (UINTN i = limit + 1; i < 40; ++i) EXPECT_EQ(buffer[i], u'#') << "written past the width at " << i;
  }
}

}  // namespace
