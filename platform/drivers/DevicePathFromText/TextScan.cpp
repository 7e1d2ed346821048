/*
 * Reads node text in place: a TEXT_SPAN is a pointer and a length, so nothing here allocates or
 * needs a terminator in the text. SpanSplitArgs cuts what stands between a form's parentheses into
 * trimmed items, which the node builders hand to the typed readers. The integer readers all end in
 * Digits, which holds the range check, while GUIDs and byte strings are validated first and then
 * converted by HexField. A reader's output counts only when it returned true.
 */
#include "platform/drivers/DevicePathFromText/TextScan.h"

namespace {

CHAR16 AsciiUpper(CHAR16 c) { return c >= u'a' && c <= u'z' ? CHAR16(c - (u'a' - u'A')) : c; }

// The value of one hexadecimal digit, or -1.
int HexDigit(CHAR16 c) {
  if (c >= u'0' && c <= u'9') return int(c - u'0');
  if (c >= u'a' && c <= u'f') return int(c - u'a') + 10;
  if (c >= u'A' && c <= u'F') return int(c - u'A') + 10;
  return -1;
}

bool HasHexPrefix(TEXT_SPAN Span) {
  return Span.Length >= 2 && Span.Chars[0] == u'0' && (Span.Chars[1] == u'x' || Span.Chars[1] == u'X');
}

// Digits of one base, at least one, the value at most Max.
bool Digits(TEXT_SPAN Span, UINT64 Base, UINT64 Max, UINT64 *Value) {
  // This also rejects a bare "0x", which is empty once its prefix is removed.
  if (Span.Length == 0) return false;
  UINT64 value = 0;
  for (UINTN i = 0; i < Span.Length; ++i) {
    const int digit = HexDigit(Span.Chars[i]);
    if (digit < 0 || UINT64(digit) >= Base) return false;
    // Tested before multiplying, so value cannot wrap even when Max is all 64 bits. With Max 255
    // in base 10, "255" arrives with 25 against (255 - 5) / 10 = 25 and passes; "256" has 25
    // against 24 and fails.
    if (value > (Max - UINT64(digit)) / Base) return false;
    value = value * Base + UINT64(digit);
  }
  *Value = value;
  return true;
}

// Count hexadecimal digits at Chars as one value (Count at most 16).
UINT64 HexField(const CHAR16 *Chars, UINTN Count) {
  UINT64 value = 0;
  // The digits must already be checked: a -1 from HexDigit would turn into all ones here.
  for (UINTN i = 0; i < Count; ++i) value = (value << 4) | UINT64(HexDigit(Chars[i]));
  return value;
}

}  // namespace

TEXT_SPAN SpanTrim(TEXT_SPAN Span) {
  while (Span.Length != 0 && Span.Chars[0] == u' ') {
    ++Span.Chars;
    --Span.Length;
  }
  while (Span.Length != 0 && Span.Chars[Span.Length - 1] == u' ') --Span.Length;
  return Span;
}

bool SpanIs(TEXT_SPAN Span, const CHAR16 *Word) {
  UINTN i = 0;
  for (; i < Span.Length; ++i) {
    // Testing for the end of Word first keeps a longer span from reading past it.
    if (Word[i] == 0 || AsciiUpper(Span.Chars[i]) != AsciiUpper(Word[i])) return false;
  }
  // Rejects a span that is only the start of the word, such as "Prim" for "Primary".
  return Word[i] == 0;
}

bool SpanSplitArgs(TEXT_SPAN Inside, NODE_ARGS *Args) {
  Args->Inside = Inside;
  Args->Count = 0;
  // Blank text means no arguments. Otherwise empty places count, so "1,,2" gives three items.
  if (SpanTrim(Inside).Length == 0) return true;

  UINTN depth = 0;
  bool quoted = false;
  UINTN start = 0;
  // Runs one step past the text so that the last item, which no comma follows, is stored too.
  for (UINTN i = 0; i <= Inside.Length; ++i) {
    const bool end = i == Inside.Length;
    const CHAR16 c = end ? 0 : Inside.Chars[i];
    if (!end) {
      if (c == u'"') quoted = !quoted;
      if (quoted) continue;
      if (c == u'(') ++depth;
      // Ignored at depth 0, where the unsigned count would wrap and stop later commas from
      // splitting.
      if (c == u')' && depth != 0) --depth;
      if (c != u',' || depth != 0) continue;
    }
    if (Args->Count == NODE_ARGS_MAX) return false;
    Args->Items[Args->Count++] = SpanTrim(TEXT_SPAN{Inside.Chars + start, i - start});
    start = i + 1;
  }
  return true;
}

bool SpanNumber(TEXT_SPAN Span, UINT64 Max, UINT64 *Value) {
  if (HasHexPrefix(Span)) return Digits(TEXT_SPAN{Span.Chars + 2, Span.Length - 2}, 16, Max, Value);
  return Digits(Span, 10, Max, Value);
}

bool SpanHexNumber(TEXT_SPAN Span, UINT64 Max, UINT64 *Value) {
  if (HasHexPrefix(Span)) Span = TEXT_SPAN{Span.Chars + 2, Span.Length - 2};
  return Digits(Span, 16, Max, Value);
}

bool SpanGuid(TEXT_SPAN Span, EFI_GUID *Guid) {
  constexpr UINTN kGuidTextLength = 36;
  if (Span.Length != kGuidTextLength) return false;
  // Checking all characters first leaves Guid untouched on failure and gives HexField only digits.
  for (UINTN i = 0; i < kGuidTextLength; ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? Span.Chars[i] != u'-' : HexDigit(Span.Chars[i]) < 0) return false;
  }
  const CHAR16 *c = Span.Chars;
  Guid->Data1 = UINT32(HexField(c, 8));
  Guid->Data2 = UINT16(HexField(c + 9, 4));
  Guid->Data3 = UINT16(HexField(c + 14, 4));
  Guid->Data4[0] = UINT8(HexField(c + 19, 2));
  Guid->Data4[1] = UINT8(HexField(c + 21, 2));
  for (UINTN i = 0; i < 6; ++i) Guid->Data4[2 + i] = UINT8(HexField(c + 24 + 2 * i, 2));
  return true;
}

bool SpanHexBytes(TEXT_SPAN Span, UINT8 *Bytes, UINTN Max) {
  // Max is an upper limit: shorter or empty text succeeds and leaves the remaining bytes
  // unchanged.
  if (Span.Length % 2 != 0 || Span.Length / 2 > Max) return false;
  for (UINTN i = 0; i < Span.Length; ++i) {
    if (HexDigit(Span.Chars[i]) < 0) return false;
  }
  for (UINTN i = 0; i < Span.Length / 2; ++i) Bytes[i] = UINT8(HexField(Span.Chars + 2 * i, 2));
  return true;
}

bool SpanIpv4(TEXT_SPAN Span, EFI_IPv4_ADDRESS *Address) {
  UINTN part = 0;
  UINTN start = 0;
  for (UINTN i = 0; i <= Span.Length; ++i) {
    // The end of the text closes the last part as a dot would; a fifth part fails before it is
    // stored.
    if (i != Span.Length && Span.Chars[i] != u'.') continue;
    UINT64 value = 0;
    // At most three digits, so "0000001" is not an address.
    if (part == 4 || i - start > 3 || !Digits(TEXT_SPAN{Span.Chars + start, i - start}, 10, 255, &value))
      return false;
    Address->Addr[part++] = UINT8(value);
    start = i + 1;
  }
  return part == 4;
}

bool SpanU8(TEXT_SPAN Span, UINT8 *Value) {
  UINT64 v = 0;
  // The limit makes the cast below lossless: "256" fails instead of becoming 0.
  if (!SpanNumber(Span, 0xff, &v)) return false;
  *Value = UINT8(v);
  return true;
}

bool SpanU16(TEXT_SPAN Span, UINT16 *Value) {
  UINT64 v = 0;
  if (!SpanNumber(Span, 0xffff, &v)) return false;
  *Value = UINT16(v);
  return true;
}

bool SpanU32(TEXT_SPAN Span, UINT32 *Value) {
  UINT64 v = 0;
  if (!SpanNumber(Span, 0xffffffffu, &v)) return false;
  *Value = UINT32(v);
  return true;
}

bool SpanU64(TEXT_SPAN Span, UINT64 *Value) { return SpanNumber(Span, ~UINT64(0), Value); }
