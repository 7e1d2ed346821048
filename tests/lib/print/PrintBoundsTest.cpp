// The engine's bounds: output cut at BufferSize - 1 characters and always terminated,
// nothing written past the buffer, count-only mode writing nothing, and the entry points'
// byte sizes.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "PrintTestSupport.h"

namespace {

using namespace print_test;

constexpr UINT8 kGuard = 0xA5;
constexpr size_t kGuardBytes = 16;

// A buffer of Size characters with guard bytes on both sides.
class GuardedBuffer {
 public:
  GuardedBuffer(size_t Size, size_t Width) : width_(Width), size_(Size), bytes_(Size * Width + 2 * kGuardBytes, kGuard) {}
  void *Data() { return bytes_.data() + kGuardBytes; }
  // True when no byte outside the first Used characters changed.
  bool GuardsIntact(size_t Used) const {
    for (size_t i = 0; i < kGuardBytes; ++i)
      if (bytes_[i] != kGuard) return false;
    for (size_t i = kGuardBytes + Used * width_; i < bytes_.size(); ++i)
      if (bytes_[i] != kGuard) return false;
    return true;
  }
  std::u16string Text(size_t Count) const { return ReadOutput(bytes_.data() + kGuardBytes, Count, width_); }
  size_t Size() const { return size_; }

 private:
  size_t width_;
  size_t size_;
  std::vector<UINT8> bytes_;
};

UINTN Utf16Length(const CHAR16 *Format, ...) {
  va_list args;
  va_start(args, Format);
  const UINTN n = PrintUtf16Length(Format, args);
  va_end(args);
  return n;
}

TEST(PrintBoundsTest, Utf16BufferSizeIsInBytes) {
  CHAR16 buffer[8];
  for (CHAR16 &c : buffer) c = u'#';
  EXPECT_EQ(PrintUtf16(buffer, 10, u"%d", 12345), 4u);
  EXPECT_EQ(std::u16string(buffer), u"1234");
  EXPECT_EQ(buffer[5], u'#');

  // One byte holds no character: nothing is written, not even the terminator.
  EXPECT_EQ(PrintUtf16(buffer, 1, u"abc"), 0u);
  EXPECT_EQ(buffer[0], u'1');
}

TEST(PrintBoundsTest, AsciiEntryPoint) {
  char buffer[8];
  EXPECT_EQ(PrintAscii(buffer, sizeof(buffer), "%a-%x", "ab", 0xBEEFu), 7u);
  EXPECT_STREQ(buffer, "ab-BEEF");
  EXPECT_EQ(PrintAscii(buffer, 4, "%s", u"wide"), 3u);
  EXPECT_STREQ(buffer, "wid");
}

// For every buffer size the output is the same text cut at BufferSize - 1 characters, with
// the terminator directly after it and nothing touched past the buffer.
TEST(PrintBoundsTest, CutsAtEveryBufferSize) {
  const Format format{std::string("ab%5d|%s|%r\n%,d")};
  const Slots args = {UINT64(-42), Ptr(u"xyz"), EFI_NOT_FOUND, 1234567};
  const std::u16string full = u"ab  -42|xyz|Not Found\r\n1,234,567";
  for (const Mode &mode : kModes) {
    SCOPED_TRACE(mode.Name);
    for (size_t size = 0; size <= full.size() + 2; ++size) {
      SCOPED_TRACE(size);
      GuardedBuffer buffer(size, OutWidth(mode.Flags));
      const UINTN count = CallEngine(buffer.Data(), size, mode.Flags, format.For(mode.Flags), args);
      if (size == 0) {
        EXPECT_EQ(count, 0u);
        EXPECT_TRUE(buffer.GuardsIntact(0));
        continue;
      }
      const size_t expected = std::min(full.size(), size - 1);
      ASSERT_EQ(count, expected);
      EXPECT_EQ(buffer.Text(count + 1), full.substr(0, expected) + u'\0');
      EXPECT_TRUE(buffer.GuardsIntact(count + 1));
    }
  }
}

TEST(PrintBoundsTest, CountOnlyCountsWithoutWriting) {
  EXPECT_EQ(Utf16Length(u"%s-%d", u"ab", 12), 5u);
  EXPECT_EQ(Utf16Length(u""), 0u);
  EXPECT_EQ(Utf16Length(u"%,d\n", 1000000), 11u);

  // With a buffer size the count stops where a real run would cut, and the buffer stays
  // untouched.
  const Format format{std::string("%a%a")};
  const Slots args = {Ptr("0123456789"), Ptr("abc")};
  for (const Mode &mode : kModes) {
    SCOPED_TRACE(mode.Name);
    GuardedBuffer buffer(8, OutWidth(mode.Flags));
    EXPECT_EQ(CallEngine(buffer.Data(), 8, mode.Flags | PRINT_FLAG_COUNT_ONLY, format.For(mode.Flags), args), 7u);
    EXPECT_TRUE(buffer.GuardsIntact(0));
  }
}

TEST(PrintBoundsTest, HugeWidthStaysInsideTheBuffer) {
  const Format format{std::string("%*d|")};
  const Slots args = {~UINT64(0), 7};
  for (const Mode &mode : kModes) {
    SCOPED_TRACE(mode.Name);
    GuardedBuffer buffer(6, OutWidth(mode.Flags));
    EXPECT_EQ(CallEngine(buffer.Data(), 6, mode.Flags, format.For(mode.Flags), args), 5u);
    EXPECT_EQ(buffer.Text(6), std::u16string(u"     \0", 6));
    EXPECT_TRUE(buffer.GuardsIntact(6));
    // Without a buffer the count saturates instead of wrapping around.
    EXPECT_EQ(CallEngine(nullptr, 0, mode.Flags | PRINT_FLAG_COUNT_ONLY, format.For(mode.Flags), args), ~UINTN(0));
  }
  EXPECT_EQ(CallEngine(nullptr, 0, PRINT_FLAG_COUNT_ONLY, "%99999999999999999999999d", {1}), ~UINTN(0));
}

// Random formats and arguments: whatever the format, no byte outside the buffer changes, the
// output is terminated, it is the unbounded output cut at BufferSize - 1, and count-only
// mode agrees.
class RandomFormat {
 public:
  explicit RandomFormat(uint32_t Seed) : random_(Seed) {}

  // A well-formed format: literals and conversions, each with its arguments.
  void MakeStructured(std::string &Format, Slots &Args) {
    static const char *const kLiterals[] = {"a", "xyz", "\n", "\r", "\n\r", "\r\n", " ", "%%"};
    static const char kTypes[] = "duxXpcsSagtrq\n";
    const int items = Pick(6) + 1;
    for (int i = 0; i < items && Args.size() + 3 <= kMaxSlots; ++i) {
      if (Pick(3) == 0) {
        Format += kLiterals[Pick(std::size(kLiterals))];
        continue;
      }
      Format += '%';
      for (int f = Pick(3); f > 0; --f) Format += "-+ ,0"[Pick(5)];
      if (Pick(3) == 0) {
        Format += '*';
        Args.push_back(Pick(8) == 0 ? ~UINT64(0) : UINT64(Pick(40)));
      } else if (Pick(2) == 0) {
        Format += std::to_string(Pick(30));
      }
      if (Pick(3) == 0) {
        Format += '.';
        if (Pick(2) == 0) {
          Format += '*';
          Args.push_back(UINT64(Pick(40)));
        } else {
          Format += std::to_string(Pick(30));
        }
      }
      if (Pick(2) == 0) Format += 'l';
      const char type = kTypes[Pick(sizeof(kTypes) - 1)];
      Format += type;
      if (type != 'q' && type != '\n') Args.push_back(ArgumentFor(type));
    }
  }

  // Any characters of the format alphabet, in any order; every argument slot holds a value
  // that is valid for any conversion (null, or a block that reads as a string of either
  // width, a GUID and a time). Each argument taken needs a character of the format, so a
  // format shorter than kMaxSlots never reads past the slots passed.
  void MakeRaw(std::string &Format, Slots &Args) {
    static const char kAlphabet[] = "%%%-+ ,0123456789.*lLduxXpcsSagtrq\n\rA";
    for (size_t n = Pick(kMaxSlots); n > 0; --n) Format += kAlphabet[Pick(sizeof(kAlphabet) - 1)];
    for (size_t i = 0; i < kMaxSlots; ++i) Args.push_back(Pick(2) == 0 ? 0 : Ptr(kBlock));
  }

  size_t Pick(size_t Bound) { return std::uniform_int_distribution<size_t>(0, Bound - 1)(random_); }

 private:
  UINT64 ArgumentFor(char Type) {
    static const char *const kAscii[] = {"", "ab", "a longer ASCII text"};
    static const CHAR16 *const kWide[] = {u"", u"w", u"wide\u00E9 text"};
    static const EFI_GUID kGuid = {0x01234567, 0x89ab, 0xcdef, {1, 2, 3, 4, 5, 6, 7, 8}};
    static const EFI_TIME kTime = {2024, 12, 31, 23, 59, 0, 0, 0, 0, 0, 0};
    static const UINT64 kNumbers[] = {0, 1, 9, 10, 999, 1000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, ~UINT64(0),
                                      UINT64(1) << 63, 123456789012345ull};
    const bool null = Pick(6) == 0;
    switch (Type) {
      case 's':
      case 'S':
        return null ? 0 : Ptr(kWide[Pick(std::size(kWide))]);
      case 'a':
        return null ? 0 : Ptr(kAscii[Pick(std::size(kAscii))]);
      case 'g':
        return null ? 0 : Ptr(&kGuid);
      case 't':
        return null ? 0 : Ptr(&kTime);
      case 'r':
        return Pick(2) == 0 ? UINT64(Pick(8)) : EfiErrorCode(Pick(40));
      default:
        return Pick(2) == 0 ? kNumbers[Pick(std::size(kNumbers))] : UINT64(random_()) << Pick(33);
    }
  }

  alignas(8) static constexpr UINT8 kBlock[40] = {'A', 'b', 'C', 'd', 'E', 'f', 'G', 'h', 'I', 'j',
                                                   'K', 'l', 'M', 'n', 'O', 'p', 'Q', 'r', 'S', 't'};
  std::mt19937 random_;
};

TEST(PrintBoundsTest, RandomFormatsNeverWritePastTheBuffer) {
  constexpr int kRounds = 3000;
  constexpr size_t kReferenceSize = 4096;
  RandomFormat random(20240611);
  for (int round = 0; round < kRounds; ++round) {
    std::string text;
    Slots args;
    if (round % 2 == 0) {
      random.MakeStructured(text, args);
    } else {
      random.MakeRaw(text, args);
    }
    const Mode &mode = kModes[random.Pick(std::size(kModes))];
    const size_t size = random.Pick(80);
    SCOPED_TRACE(testing::Message() << "format '" << text << "' mode " << mode.Name << " size " << size);
    const Format format{text};

    const RunResult reference = RunFormat(mode.Flags, format, args, kReferenceSize);
    ASSERT_LT(reference.Count, kReferenceSize);
    ASSERT_TRUE(reference.Terminated);
    if (reference.Count < kReferenceSize - 1) {
      EXPECT_EQ(CallEngine(nullptr, 0, mode.Flags | PRINT_FLAG_COUNT_ONLY, format.For(mode.Flags), args),
                reference.Count);
    }

    GuardedBuffer buffer(size, OutWidth(mode.Flags));
    const UINTN count = CallEngine(buffer.Data(), size, mode.Flags, format.For(mode.Flags), args);
    if (size == 0) {
      ASSERT_EQ(count, 0u);
      ASSERT_TRUE(buffer.GuardsIntact(0));
      continue;
    }
    ASSERT_EQ(count, std::min<size_t>(reference.Count, size - 1));
    ASSERT_TRUE(buffer.GuardsIntact(count + 1));
    ASSERT_EQ(buffer.Text(count + 1), reference.Text.substr(0, count) + u'\0');
  }
}

}  // namespace
