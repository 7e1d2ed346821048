// A framed message box in the middle of the text console, optionally waiting for a key.
#pragma once

#include <uefi/Uefi.h>

// Draws the lines (UTF-16, at least one, the list ended by a null pointer) centred in a box
// of box-drawing characters with Attribute, restores the console's cursor and attribute, and,
// when Key is not null, waits for one key stroke and stores it. Returns the key read's status
// (EFI_SUCCESS when Key is null).
//
// Widths are display widths: a character takes 1 column, or 2 while the wide-glyph marker
// U+FFF1 is in force (U+FFF0 returns to 1); the markers take none. A line wider than the box
// is cut and ends in "...".
EFI_STATUS ConsolePopUp(UINTN Attribute, EFI_INPUT_KEY *Key, ...);
