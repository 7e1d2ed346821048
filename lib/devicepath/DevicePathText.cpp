#include "lib/devicepath/DevicePathText.h"

#include <stdarg.h>

#include "lib/base/Debug.h"
#include "lib/base/Memory.h"
#include "lib/base/Pool.h"
#include "lib/print/Print.h"

namespace {

constexpr UINTN kUtf16Flags = PRINT_FLAG_UTF16_OUT | PRINT_FLAG_UTF16_FORMAT;

// Makes room for Count more characters and the terminator. False when the text has failed
// or fails now.
bool TextReserve(DEVICE_PATH_TEXT *Text, UINTN Count) {
  if (Text->Failed) return false;
  if (Text->Buffer != nullptr && Count < Text->Capacity - Text->Length) return true;

  // Device paths are at most a few hundred kilobytes of text; the bound keeps the
  // character and byte counts below overflow whatever a caller asks.
  constexpr UINTN limit = ~UINTN(0) / 8;
  if (Count > limit || Text->Length > limit - Count) {
    Text->Failed = true;
    return false;
  }
  const UINTN capacity = Text->Length + 2 * Count + 2;
  auto *buffer = static_cast<CHAR16 *>(PoolAlloc(capacity * sizeof(CHAR16)));
  if (buffer == nullptr) {
    Text->Failed = true;
    return false;
  }
  if (Text->Buffer != nullptr) CopyMem(buffer, Text->Buffer, Text->Length * sizeof(CHAR16));
  buffer[Text->Length] = 0;
  PoolFree(Text->Buffer);
  Text->Buffer = buffer;
  Text->Capacity = capacity;
  return true;
}

}  // namespace

void TextAppendFormat(DEVICE_PATH_TEXT *Text, const CHAR16 *Format, ...) {
  va_list args;
  va_start(args, Format);
  va_list measure;
  va_copy(measure, args);
  const UINTN count = PrintEngineFormat(nullptr, 0, kUtf16Flags | PRINT_FLAG_COUNT_ONLY, Format, measure);
  va_end(measure);

  if (count != 0 && TextReserve(Text, count)) {
    const UINTN written =
        PrintEngineFormat(Text->Buffer + Text->Length, Text->Capacity - Text->Length, kUtf16Flags, Format, args);
    DEBUG_ASSERT(written == count);
    Text->Length += written;
  }
  va_end(args);
}

void TextAppendChars(DEVICE_PATH_TEXT *Text, const CHAR16 *Chars, UINTN Count) {
  if (Count == 0 || !TextReserve(Text, Count)) return;
  CopyMem(Text->Buffer + Text->Length, Chars, Count * sizeof(CHAR16));
  Text->Length += Count;
  Text->Buffer[Text->Length] = 0;
}

void TextAppendAscii(DEVICE_PATH_TEXT *Text, const CHAR8 *Chars, UINTN Count) {
  if (Count == 0 || !TextReserve(Text, Count)) return;
  for (UINTN i = 0; i < Count; ++i) Text->Buffer[Text->Length + i] = CHAR16(UINT8(Chars[i]));
  Text->Length += Count;
  Text->Buffer[Text->Length] = 0;
}

void TextAppendHex(DEVICE_PATH_TEXT *Text, const UINT8 *Bytes, UINTN Count) {
  // Two characters per byte; a count that would overflow fails in TextReserve.
  const UINTN chars = Count <= ~UINTN(0) / 2 ? 2 * Count : ~UINTN(0);
  if (Count == 0 || !TextReserve(Text, chars)) return;
  static constexpr CHAR8 digits[] = "0123456789ABCDEF";
  CHAR16 *out = Text->Buffer + Text->Length;
  for (UINTN i = 0; i < Count; ++i) {
    *out++ = CHAR16(digits[Bytes[i] >> 4]);
    *out++ = CHAR16(digits[Bytes[i] & 0xf]);
  }
  Text->Length += chars;
  Text->Buffer[Text->Length] = 0;
}

CHAR16 TextLastChar(const DEVICE_PATH_TEXT *Text) { return Text->Length == 0 ? 0 : Text->Buffer[Text->Length - 1]; }

CHAR16 *TextFinish(DEVICE_PATH_TEXT *Text) {
  if (Text->Failed) {
    PoolFree(Text->Buffer);
    *Text = {};
    return nullptr;
  }
  if (Text->Buffer == nullptr) {
    // Nothing was printed: the caller still gets a string it owns.
    auto *empty = static_cast<CHAR16 *>(PoolAlloc(sizeof(CHAR16)));
    if (empty != nullptr) *empty = 0;
    return empty;
  }
  CHAR16 *result = Text->Buffer;
  *Text = {};
  return result;
}
