// The growable UTF-16 text that DevicePathToText builds, and the appenders the node printers
// use. Internal to lib/devicepath.
//
// Formatted pieces go through the print engine, measured first in its count-only mode; when
// the buffer cannot hold the old text, the new piece and the terminator, it is reallocated
// to (old length + 2 x new length + 2) characters. An allocation failure marks the text
// failed: later appends do nothing and the caller discards the text.
#pragma once

#include <uefi/Uefi.h>

struct DEVICE_PATH_TEXT {
  CHAR16 *Buffer;   // pool memory, NUL-terminated; null until the first append
  UINTN Length;     // characters, without the terminator
  UINTN Capacity;   // characters the buffer holds, terminator included
  bool Failed;      // memory ran out: the text is incomplete
};

// Formats with the print engine (UTF-16 format). Integer arguments as lib/print/Print.h
// documents them: int-sized for %d %x, 64-bit for %ld %lx, UINTN for %c.
void TextAppendFormat(DEVICE_PATH_TEXT *Text, const CHAR16 *Format, ...);

// Count UTF-16 code units, copied as they are.
void TextAppendChars(DEVICE_PATH_TEXT *Text, const CHAR16 *Chars, UINTN Count);
// Count ASCII characters, widened to UTF-16.
void TextAppendAscii(DEVICE_PATH_TEXT *Text, const CHAR8 *Chars, UINTN Count);
// Two upper-case hexadecimal digits per byte, the same text as "%02x" per byte.
void TextAppendHex(DEVICE_PATH_TEXT *Text, const UINT8 *Bytes, UINTN Count);

// The last character of the text, or 0 when it is empty.
CHAR16 TextLastChar(const DEVICE_PATH_TEXT *Text);

// Hands the text to the caller: null when it failed (its memory is freed), a pool string
// holding only the terminator when nothing was appended.
CHAR16 *TextFinish(DEVICE_PATH_TEXT *Text);
