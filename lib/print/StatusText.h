// The texts %r prints for status codes. Internal to lib/print.
#pragma once

#include <uefi/Types.h>

// Index 0 is EFI_SUCCESS, 1-5 the warnings 1-5, 5 + n the error n (n = 1...33).
inline constexpr UINTN STATUS_TEXT_COUNT = 39;
inline constexpr UINTN STATUS_TEXT_SIZE = 25;  // the longest text and its NUL
extern const CHAR8 StatusTextTable[STATUS_TEXT_COUNT][STATUS_TEXT_SIZE];

// The table's text for Status, or null when the status has none (%r prints it as a number).
const CHAR8 *StatusText(EFI_STATUS Status);
