// UTF-16 and ASCII string primitives and their bounded variants.
//
// Strings are NUL-terminated. "Length" counts characters without the terminator; "Size" is in
// bytes with it. UTF-16 strings start at even addresses.
#pragma once

#include <uefi/Types.h>

inline constexpr UINTN PcdMaximumUnicodeStringLength = 1000000;
inline constexpr UINTN PcdMaximumAsciiStringLength = 1000000;

UINTN StrLen(const CHAR16 *String);
UINTN StrSize(const CHAR16 *String);
INTN StrCompare(const CHAR16 *First, const CHAR16 *Second);
INTN StrCompareN(const CHAR16 *First, const CHAR16 *Second, UINTN Length);
CHAR16 *StrCopy(CHAR16 *Destination, const CHAR16 *Source);
// The first occurrence of Pattern (not empty) in String, or null.
const CHAR16 *StrFind(const CHAR16 *String, const CHAR16 *Pattern);
// Skips spaces and tabs, then zeros, and reads decimal digits up to the first other
// character. A value past the range saturates at the largest UINTN.
UINTN StrDecimalValue(const CHAR16 *String);

UINTN AsciiStrLen(const CHAR8 *String);
UINTN AsciiStrSize(const CHAR8 *String);
INTN AsciiStrCompare(const CHAR8 *First, const CHAR8 *Second);
INTN AsciiStrCompareN(const CHAR8 *First, const CHAR8 *Second, UINTN Length);
INTN AsciiStrCompareNoCase(const CHAR8 *First, const CHAR8 *Second);
UINT64 AsciiStrDecimalValue64(const CHAR8 *String);

// Narrowing copy (every code unit must be below 0x100) and widening copy; both return the
// destination, which must hold the whole string and its terminator.
CHAR8 *StrToAscii(const CHAR16 *Source, CHAR8 *Destination);
CHAR16 *AsciiToStr(const CHAR8 *Source, CHAR16 *Destination);

// Bounded operations: DestMax counts characters, terminator included. Checks, in this order:
// a null pointer, DestMax above the length limit or 0 -> EFI_INVALID_PARAMETER; a result that
// would not leave room for the terminator -> EFI_BUFFER_TOO_SMALL; overlapping source and
// destination -> EFI_ACCESS_DENIED. Nothing is written on failure.
UINTN StrLenBounded(const CHAR16 *String, UINTN MaxLength);
EFI_STATUS StrCopyBounded(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source);
EFI_STATUS StrCopyNBounded(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source, UINTN Length);
EFI_STATUS StrCatBounded(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source);

UINTN AsciiStrLenBounded(const CHAR8 *String, UINTN MaxLength);
EFI_STATUS AsciiStrCopyBounded(CHAR8 *Destination, UINTN DestMax, const CHAR8 *Source);
EFI_STATUS AsciiStrCopyNBounded(CHAR8 *Destination, UINTN DestMax, const CHAR8 *Source, UINTN Length);
EFI_STATUS AsciiStrCatBounded(CHAR8 *Destination, UINTN DestMax, const CHAR8 *Source);
