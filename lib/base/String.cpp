/*
 * Measures, compares, copies, converts and parses NUL-terminated strings. Many of the public
 * functions are thin shells that check their pointers with DEBUG_ASSERT and hand the work to a
 * template shared by both character widths. The bounded copies and concatenations all run through
 * CopyBounded, which reports bad arguments as a status and finishes its checks before the first
 * write. The plain copies and conversions take no size, so they rely on the caller for enough
 * room.
 */
#include "lib/base/String.h"

#include "lib/base/Debug.h"
#include "lib/base/Memory.h"

namespace {

constexpr UINTN kMaxUintn = ~UINTN(0);

template <typename Char>
UINTN LengthOf(const Char *s) {
  UINTN n = 0;
  while (s[n] != 0) ++n;
  return n;
}

// The bound is tested before the character is read, so s[max] is never touched. A result equal to
// max means no terminator was found.
template <typename Char>
UINTN LengthBounded(const Char *s, UINTN max) {
  if (s == nullptr) return 0;
  UINTN n = 0;
  while (n < max && s[n] != 0) ++n;
  return n;
}

// Returns the difference at the first mismatch, or 0 once both strings end together or n
// characters matched. A shorter string sorts first: "ab" against "abc" gives 0 - 'c' = -99.
template <typename Char>
INTN CompareN(const Char *a, const Char *b, UINTN n) {
  for (UINTN i = 0; i < n; ++i) {
    if (a[i] != b[i] || a[i] == 0) return INTN(a[i]) - INTN(b[i]);
  }
  return 0;
}

template <typename Char>
UINT64 DecimalValue(const Char *s, UINT64 max) {
  while (*s == ' ' || *s == '\t') ++s;
  while (*s == '0') ++s;
  UINT64 value = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    const UINT64 digit = UINT64(*s - '0');
    // Tests before multiplying, so value * 10 + digit can't wrap. With max 255 and value 25, digit
    // 5 passes because (255 - 5) / 10 is 25, while digit 6 gives 24 and returns 255.
    if (value > (max - digit) / 10) return max;
    value = value * 10 + digit;
  }
  return value;
}

// Treats both buffers as half-open byte ranges, so neighbours that only touch don't overlap: 16
// bytes at 0x100 and a buffer starting at 0x110 are separate.
bool Overlaps(const void *a, UINTN aBytes, const void *b, UINTN bBytes) {
  const UINTN x = reinterpret_cast<UINTN>(a);
  const UINTN y = reinterpret_cast<UINTN>(b);
  return x < y + bBytes && y < x + aBytes;
}

// The shared body of the copy, bounded copy and concatenation: Keep characters of the
// destination stay, then at most Count characters of the source follow.
template <typename Char>
EFI_STATUS CopyBounded(Char *dst, UINTN dstMax, const Char *src, UINTN count, bool append, UINTN limit) {
  if (dst == nullptr || src == nullptr) return EFI_INVALID_PARAMETER;
  if (dstMax > limit || dstMax == 0) return EFI_INVALID_PARAMETER;
  const UINTN keep = append ? LengthBounded(dst, dstMax) : 0;
  if (keep == dstMax) return EFI_BUFFER_TOO_SMALL;  // no terminator within the buffer
  // Reading the source stops once the result cannot fit anyway.
  const UINTN room = dstMax - keep;
  // A source that fills room is already too long, as the terminator needs a place. With dstMax 8
  // and keep 5, room is 3: two characters fit, three give 5 + 3 >= 8 and fail.
  const UINTN srcLen = LengthBounded(src, count < room ? count : room);
  if (keep + srcLen >= dstMax) return EFI_BUFFER_TOO_SMALL;
  // The whole destination buffer counts here, not just the part to be written, so a source lying
  // in its unused tail is refused too.
  if (Overlaps(dst, dstMax * sizeof(Char), src, (srcLen + 1) * sizeof(Char))) return EFI_ACCESS_DENIED;
  for (UINTN i = 0; i < srcLen; ++i) dst[keep + i] = src[i];
  dst[keep + srcLen] = 0;
  return EFI_SUCCESS;
}

}  // namespace

UINTN StrLen(const CHAR16 *String) {
  DEBUG_ASSERT(String != nullptr && (reinterpret_cast<UINTN>(String) & 1) == 0);
  return LengthOf(String);
}

UINTN StrSize(const CHAR16 *String) { return (StrLen(String) + 1) * sizeof(CHAR16); }

INTN StrCompare(const CHAR16 *First, const CHAR16 *Second) {
  DEBUG_ASSERT(First != nullptr && Second != nullptr);
  return CompareN(First, Second, kMaxUintn);
}

INTN StrCompareN(const CHAR16 *First, const CHAR16 *Second, UINTN Length) {
  DEBUG_ASSERT(Length == 0 || (First != nullptr && Second != nullptr));
  return CompareN(First, Second, Length);
}

CHAR16 *StrCopy(CHAR16 *Destination, const CHAR16 *Source) {
  DEBUG_ASSERT(Destination != nullptr && Source != nullptr);
  UINTN i = 0;
  for (; Source[i] != 0; ++i) Destination[i] = Source[i];
  Destination[i] = 0;
  return Destination;
}

UINTN StrDecimalValue(const CHAR16 *String) {
  DEBUG_ASSERT(String != nullptr);
  return UINTN(DecimalValue(String, kMaxUintn));
}

UINTN AsciiStrLen(const CHAR8 *String) {
  DEBUG_ASSERT(String != nullptr);
  return LengthOf(reinterpret_cast<const UINT8 *>(String));
}

UINTN AsciiStrSize(const CHAR8 *String) { return AsciiStrLen(String) + 1; }

INTN AsciiStrCompare(const CHAR8 *First, const CHAR8 *Second) {
  DEBUG_ASSERT(First != nullptr && Second != nullptr);
  // Comparing as UINT8 orders bytes from 0x80 up after the ASCII characters, even where CHAR8 is
  // signed.
  return CompareN(reinterpret_cast<const UINT8 *>(First), reinterpret_cast<const UINT8 *>(Second), kMaxUintn);
}

INTN AsciiStrCompareN(const CHAR8 *First, const CHAR8 *Second, UINTN Length) {
  DEBUG_ASSERT(Length == 0 || (First != nullptr && Second != nullptr));
  return CompareN(reinterpret_cast<const UINT8 *>(First), reinterpret_cast<const UINT8 *>(Second), Length);
}

INTN AsciiStrCompareNoCase(const CHAR8 *First, const CHAR8 *Second) {
  DEBUG_ASSERT(First != nullptr && Second != nullptr);
  // Only a-z is folded, and to upper case, so '_' (0x5F) sorts after every letter.
  auto upper = [](CHAR8 c) { return INTN(UINT8(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c)); };
  for (UINTN i = 0;; ++i) {
    const INTN a = upper(First[i]);
    const INTN b = upper(Second[i]);
    if (a != b || a == 0) return a - b;
  }
}

UINT64 AsciiStrDecimalValue64(const CHAR8 *String) {
  DEBUG_ASSERT(String != nullptr);
  return DecimalValue(String, ~UINT64(0));
}

CHAR8 *StrToAscii(const CHAR16 *Source, CHAR8 *Destination) {
  DEBUG_ASSERT(Source != nullptr && Destination != nullptr);
  UINTN i = 0;
  for (; Source[i] != 0; ++i) {
    DEBUG_ASSERT(Source[i] < 0x100);
    Destination[i] = CHAR8(Source[i]);
  }
  Destination[i] = 0;
  return Destination;
}

CHAR16 *AsciiToStr(const CHAR8 *Source, CHAR16 *Destination) {
  DEBUG_ASSERT(Source != nullptr && Destination != nullptr);
  UINTN i = 0;
  // Going through UINT8 keeps the byte 0xE9 as 0x00E9; a signed CHAR8 would otherwise widen to
  // 0xFFE9.
  for (; Source[i] != 0; ++i) Destination[i] = CHAR16(UINT8(Source[i]));
  Destination[i] = 0;
  return Destination;
}

const CHAR16 *StrFind(const CHAR16 *String, const CHAR16 *Pattern) {
  const UINTN length = StrLen(Pattern);
  // A match can't run past the end of String: its terminator differs from the pattern's next
  // character and stops the comparison there.
  for (; *String != u'\0'; ++String)
    if (StrCompareN(String, Pattern, length) == 0) return String;
  return nullptr;
}

UINTN StrLenBounded(const CHAR16 *String, UINTN MaxLength) { return LengthBounded(String, MaxLength); }

EFI_STATUS StrCopyBounded(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source) {
  return CopyBounded(Destination, DestMax, Source, kMaxUintn, false, PcdMaximumUnicodeStringLength);
}

// Length is an upper limit on the characters taken from Source; the result is terminated even when
// it cuts the source short.
EFI_STATUS StrCopyNBounded(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source, UINTN Length) {
  return CopyBounded(Destination, DestMax, Source, Length, false, PcdMaximumUnicodeStringLength);
}

EFI_STATUS StrCatBounded(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source) {
  return CopyBounded(Destination, DestMax, Source, kMaxUintn, true, PcdMaximumUnicodeStringLength);
}

UINTN AsciiStrLenBounded(const CHAR8 *String, UINTN MaxLength) { return LengthBounded(String, MaxLength); }

EFI_STATUS AsciiStrCopyBounded(CHAR8 *Destination, UINTN DestMax, const CHAR8 *Source) {
  return CopyBounded(Destination, DestMax, Source, kMaxUintn, false, PcdMaximumAsciiStringLength);
}

EFI_STATUS AsciiStrCopyNBounded(CHAR8 *Destination, UINTN DestMax, const CHAR8 *Source, UINTN Length) {
  return CopyBounded(Destination, DestMax, Source, Length, false, PcdMaximumAsciiStringLength);
}

EFI_STATUS AsciiStrCatBounded(CHAR8 *Destination, UINTN DestMax, const CHAR8 *Source) {
  return CopyBounded(Destination, DestMax, Source, kMaxUintn, true, PcdMaximumAsciiStringLength);
}
