// The entry points over the engine: UTF-16 and ASCII buffers, and the length counter.
#include "lib/base/Debug.h"
#include "lib/print/Print.h"

namespace {
bool IsEven(const VOID *Address) { return (reinterpret_cast<UINTN>(Address) & 1) == 0; }
}  // namespace

// BufferSize is in bytes, but the engine takes its limit in characters, so the size is halved; an
// odd last byte goes unused, as 7 bytes give 3 characters.
UINTN PrintUtf16List(CHAR16 *StartOfBuffer, UINTN BufferSize, const CHAR16 *FormatString, va_list Args) {
  DEBUG_ASSERT(IsEven(StartOfBuffer));
  DEBUG_ASSERT(IsEven(FormatString));
  return PrintEngineFormat(StartOfBuffer, BufferSize / sizeof(CHAR16), PRINT_FLAG_UTF16_OUT | PRINT_FLAG_UTF16_FORMAT,
                           FormatString, Args);
}

UINTN PrintUtf16(CHAR16 *StartOfBuffer, UINTN BufferSize, const CHAR16 *FormatString, ...) {
  va_list args;
  va_start(args, FormatString);
  const UINTN length = PrintUtf16List(StartOfBuffer, BufferSize, FormatString, args);
  va_end(args);
  return length;
}

// Flags of 0 select ASCII for both the output and the format. One character is one byte here, so
// BufferSize passes unchanged and no alignment is asserted.
UINTN PrintAsciiList(CHAR8 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString, va_list Args) {
  return PrintEngineFormat(StartOfBuffer, BufferSize, 0, FormatString, Args);
}

UINTN PrintAscii(CHAR8 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString, ...) {
  va_list args;
  va_start(args, FormatString);
  const UINTN length = PrintAsciiList(StartOfBuffer, BufferSize, FormatString, args);
  va_end(args);
  return length;
}

// With no buffer and a limit of 0, the count-only flag makes the engine measure the text instead
// of storing it. Measuring can use up Args, so a caller that prints with the same arguments
// afterwards needs its own va_copy made beforehand.
UINTN PrintUtf16Length(const CHAR16 *FormatString, va_list Args) {
  DEBUG_ASSERT(IsEven(FormatString));
  return PrintEngineFormat(nullptr, 0, PRINT_FLAG_COUNT_ONLY | PRINT_FLAG_UTF16_OUT | PRINT_FLAG_UTF16_FORMAT,
                           FormatString, Args);
}
