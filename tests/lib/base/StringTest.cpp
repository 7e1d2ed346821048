/*
 * Covers the UTF-16 and ASCII string helpers side by side: lengths, comparisons, decimal parsing,
 * conversions and the bounded copy and append functions. The bounded calls report a status, and
 * the tests check the destination as well, because a refused call must leave it unchanged. Sizes
 * given as DestMax count characters and include the terminator.
 */
#include "lib/base/String.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(String, LengthsAndSizes) {
  EXPECT_EQ(StrLen(u""), 0u);
  EXPECT_EQ(StrLen(u"abc"), 3u);
  // The size is in bytes with the terminator: 4 code units of 2 bytes make 8.
  EXPECT_EQ(StrSize(u"abc"), 8u);
  EXPECT_EQ(AsciiStrLen("abc"), 3u);
  EXPECT_EQ(AsciiStrSize("abc"), 4u);
  EXPECT_EQ(StrLenBounded(nullptr, 5), 0u);
  EXPECT_EQ(StrLenBounded(u"abcdef", 4), 4u);
  EXPECT_EQ(StrLenBounded(u"ab", 4), 2u);
  EXPECT_EQ(AsciiStrLenBounded("abcdef", 0), 0u);
}

TEST(String, ComparisonsReturnCodeUnitDifference) {
  EXPECT_EQ(StrCompare(u"abc", u"abc"), 0);
  EXPECT_EQ(StrCompare(u"abd", u"abc"), 1);
  // The shorter string ends first, so its terminator 0 is compared with u'c' and the result is 0 -
  // 'c'.
  EXPECT_EQ(StrCompare(u"ab", u"abc"), -INTN(u'c'));
  EXPECT_EQ(StrCompare(u"\xFFFF", u"a"), 0xFFFF - INTN(u'a'));
  EXPECT_EQ(StrCompareN(u"abcX", u"abcY", 3), 0);
  EXPECT_EQ(StrCompareN(u"ab", u"ab", 10), 0);
  EXPECT_EQ(AsciiStrCompare("\x80", "a"), 0x80 - 'a');  // bytes compare unsigned
  EXPECT_EQ(AsciiStrCompareN("enx", "eng", 2), 0);
  EXPECT_EQ(AsciiStrCompareNoCase("En-Us", "eN-uS"), 0);
  // As raw bytes 'a' (0x61) is above 'B' (0x42); only after folding the case does it sort first.
  EXPECT_LT(AsciiStrCompareNoCase("a", "B"), 0);
}

TEST(String, DecimalValues) {
  // Blanks and leading zeros are skipped and parsing stops at the first non-digit, so \"
  // \t0042x\" gives 42 and \"-5\" gives 0.
  struct Case {
    const char *text;
    UINT64 value;
  } cases[] = {
      {"0", 0}, {"  \t0042x", 42}, {"", 0}, {"-5", 0}, {"18446744073709551615", ~0ull},
      {"18446744073709551616", ~0ull},  // saturates instead of wrapping
      {"000000000000000000000000000000007", 7},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(AsciiStrDecimalValue64(c.text), c.value) << c.text;
    // Widening char by char is enough because the texts are plain ASCII.
    std::u16string wide(c.text, c.text + std::char_traits<char>::length(c.text));
    EXPECT_EQ(StrDecimalValue(wide.c_str()), c.value) << c.text;
  }
}

TEST(String, Conversions) {
  CHAR8 narrow[8];
  CHAR16 wide[8];
  // U+00E9 becomes the single byte 0xE9, not a UTF-8 pair.
  EXPECT_STREQ(StrToAscii(u"ab\u00e9", narrow), "ab\xe9");
  // The byte 0xE9 must widen to 0x00E9; sign extension would give 0xFFE9.
  EXPECT_EQ(std::u16string(AsciiToStr("\xe9z", wide)), u"\u00e9z");
}

// The checks run in a fixed order; the first that fails decides the status, and nothing is
// written on failure.
TEST(String, BoundedCopyChecksInOrderAndWritesNothingOnFailure) {
  struct Case {
    const char *name;
    UINTN destMax;
    const CHAR16 *source;
    UINTN count;  // for the N variant; ~0 for the plain copy
    EFI_STATUS status;
    std::u16string result;
  } cases[] = {
      {"fits", 4, u"abc", ~UINTN(0), EFI_SUCCESS, u"abc"},
      {"source length equals DestMax", 3, u"abc", ~UINTN(0), EFI_BUFFER_TOO_SMALL, u"zzzzzzz"},
      {"DestMax zero", 0, u"a", ~UINTN(0), EFI_INVALID_PARAMETER, u"zzzzzzz"},
      {"DestMax above the limit", PcdMaximumUnicodeStringLength + 1, u"a", ~UINTN(0), EFI_INVALID_PARAMETER,
       u"zzzzzzz"},
      {"null source", 4, nullptr, ~UINTN(0), EFI_INVALID_PARAMETER, u"zzzzzzz"},
      {"count cuts the source", 3, u"abcdef", 2, EFI_SUCCESS, u"ab"},
      {"count larger than source", 8, u"abc", 5, EFI_SUCCESS, u"abc"},
      {"count still too long", 3, u"abcdef", 3, EFI_BUFFER_TOO_SMALL, u"zzzzzzz"},
  };
  // With DestMax 3, a count of 2 fits since 2 + 1 for the terminator is 3, while a count of 3
  // needs 4 and is refused.
  for (const auto &c : cases) {
    // The buffer is refilled for each case, so a failed call that wrote even one character would
    // disturb the seven z's.
    CHAR16 dest[8] = u"zzzzzzz";
    const EFI_STATUS status = c.count == ~UINTN(0) ? StrCopyBounded(dest, c.destMax, c.source)
                                                   : StrCopyNBounded(dest, c.destMax, c.source, c.count);
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(std::u16string(dest), c.result) << c.name;
  }
  CHAR16 dest[4] = u"zzz";
  EXPECT_EQ(StrCopyBounded(nullptr, 4, u"a"), EFI_INVALID_PARAMETER);
  // The source starts inside the destination's range, and such an overlap is refused before
  // anything is copied.
  EXPECT_EQ(StrCopyBounded(dest, 4, dest + 1), EFI_ACCESS_DENIED);
  EXPECT_EQ(std::u16string(dest), u"zzz");
}

TEST(String, BoundedConcatenation) {
  CHAR16 dest[6] = u"ab";
  EXPECT_EQ(StrCatBounded(dest, 6, u"cdef"), EFI_BUFFER_TOO_SMALL);  // 2 + 4 leaves no room for the NUL
  EXPECT_EQ(std::u16string(dest), u"ab");
  // 2 + 3 characters and the terminator fill the 6 exactly.
  EXPECT_EQ(StrCatBounded(dest, 6, u"cde"), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(dest), u"abcde");
  CHAR16 wide[8] = u"ab";
  EXPECT_EQ(StrCatBounded(wide, 8, wide + 1), EFI_ACCESS_DENIED);
}

TEST(String, AsciiBoundedOperations) {
  CHAR8 dest[6] = "ab";
  EXPECT_EQ(AsciiStrCatBounded(dest, 6, "cd"), EFI_SUCCESS);
  EXPECT_STREQ(dest, "abcd");
  EXPECT_EQ(AsciiStrCatBounded(dest, 6, "e"), EFI_SUCCESS);
  EXPECT_EQ(AsciiStrCatBounded(dest, 6, "f"), EFI_BUFFER_TOO_SMALL);
  EXPECT_STREQ(dest, "abcde");
  // The count of 1 copies just the x, and the terminator is added after it, cutting off the old
  // text.
  EXPECT_EQ(AsciiStrCopyNBounded(dest, 6, "xyz", 1), EFI_SUCCESS);
  EXPECT_STREQ(dest, "x");
  EXPECT_EQ(AsciiStrCopyBounded(dest, 6, dest), EFI_ACCESS_DENIED);
  // A destination without a terminator inside DestMax cannot be appended to.
  CHAR8 full[3] = {'a', 'b', 'c'};
  EXPECT_EQ(AsciiStrCatBounded(full, 3, ""), EFI_BUFFER_TOO_SMALL);
}

}  // namespace
