// The print engine: one formatter for ASCII and UTF-16 formats and buffers.
//
// Conversions: %d %u %x %X %p %c %s %S %a %g %t %r, with flags - + space , 0, a width, a
// precision, and l/L for 64-bit integers. %s takes a UTF-16 string whatever the format's
// width, %x prints upper-case digits, and a line feed in a format is written as CR LF.
// Each argument occupies one pointer-sized slot; '*' takes a UINTN. The output is always
// bounded by the buffer and NUL-terminated.
//
// What callers pass (the engine reads the native va_list with these types):
//   %d %u %x %X        an int or unsigned (32 bits are read)
//   %ld %lu %lx %lX    a 64-bit value (INT64, UINT64, UINTN); 'L' is the same as 'l'
//   %p                 a pointer (64 bits)
//   %r                 an EFI_STATUS (64 bits)
//   %c                 a CHAR16 (read as a UINTN slot, low 16 bits used)
//   %s %S / %a         a const CHAR16 * / const CHAR8 *, null prints "<null string>"
//   %g / %t            a const EFI_GUID * / const EFI_TIME *, null prints "<null guid>" / "<null time>"
//   '*' (width or precision)  a UINTN: an int there leaves the slot's upper half undefined
// A '.' without digits is a precision of 0. A precision bounds how much of a string is read,
// so "%.*a" prints a buffer that has no terminator.
#pragma once

#include <stdarg.h>

#include <uefi/Types.h>

// Flag bits. Callers pass only PRINT_FLAG_UTF16_OUT, PRINT_FLAG_UTF16_FORMAT and
// PRINT_FLAG_COUNT_ONLY; the engine uses the others while it parses one conversion.
inline constexpr UINTN PRINT_FLAG_LEFT = 0x0001;
inline constexpr UINTN PRINT_FLAG_SIGN = 0x0002;
inline constexpr UINTN PRINT_FLAG_BLANK = 0x0004;
inline constexpr UINTN PRINT_FLAG_THOUSANDS = 0x0008;
inline constexpr UINTN PRINT_FLAG_64BIT = 0x0010;
inline constexpr UINTN PRINT_FLAG_ZERO_FILL = 0x0020;
inline constexpr UINTN PRINT_FLAG_UTF16_OUT = 0x0040;
inline constexpr UINTN PRINT_FLAG_HEX = 0x0080;
inline constexpr UINTN PRINT_FLAG_UTF16_FORMAT = 0x0100;
inline constexpr UINTN PRINT_FLAG_HAS_WIDTH = 0x0200;
inline constexpr UINTN PRINT_FLAG_UTF16_ARG = 0x0400;
inline constexpr UINTN PRINT_FLAG_HAS_PRECISION = 0x0800;
inline constexpr UINTN PRINT_FLAG_DIGITS_REVERSED = 0x1000;
inline constexpr UINTN PRINT_FLAG_COUNT_ONLY = 0x2000;
inline constexpr UINTN PRINT_FLAG_UNSIGNED = 0x4000;

// Characters of scratch text for one number, GUID, time or status.
inline constexpr UINTN VALUE_TEXT_MAX = 38;

// The engine. BufferSize counts characters of the output width, terminator included; in
// count-only mode a BufferSize of 0 means no buffer. Returns the characters written (or, in
// count-only mode, counted), without the terminator.
UINTN PrintEngineFormat(VOID *Buffer, UINTN BufferSize, UINTN Flags, const VOID *FormatString, va_list Args);
UINTN PrintEngineFormatArgs(VOID *Buffer, UINTN BufferSize, UINTN Flags, const VOID *FormatString, ...);

// UTF-16 format into a UTF-16 buffer of BufferSize bytes (both at even addresses).
UINTN PrintUtf16List(CHAR16 *StartOfBuffer, UINTN BufferSize, const CHAR16 *FormatString, va_list Args);
UINTN PrintUtf16(CHAR16 *StartOfBuffer, UINTN BufferSize, const CHAR16 *FormatString, ...);

// ASCII format into an ASCII buffer of BufferSize bytes.
UINTN PrintAsciiList(CHAR8 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString, va_list Args);
UINTN PrintAscii(CHAR8 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString, ...);

// The number of characters the UTF-16 format would produce, without the terminator.
UINTN PrintUtf16Length(const CHAR16 *FormatString, va_list Args);

// One signed 64-bit value as UTF-16 into Buffer (Width at most 37, 0 for no width). Flags:
// PRINT_FLAG_LEFT, PRINT_FLAG_THOUSANDS, PRINT_FLAG_ZERO_FILL, PRINT_FLAG_HEX.
UINTN PrintValueUtf16(CHAR16 *Buffer, UINTN Flags, INT64 Value, UINTN Width);

// Formats into a fresh buffer of 320 characters and writes the text on the console output.
// Returns the number of characters, or 0 when nothing was written.
UINTN ConsolePrint(const CHAR16 *Format, ...);
