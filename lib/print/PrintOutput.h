// The bounded output of the print engine and the digit writers it shares with
// PrintValueUtf16. Internal to lib/print.
//
// Positions are counted in characters, not bytes, so one cursor serves ASCII and UTF-16
// buffers and the count-only mode (no buffer): a write at or past End is dropped, and the
// position never passes End. That keeps every store inside the caller's buffer and leaves
// room for the terminator at End.
#pragma once

#include <uefi/Types.h>

struct PRINT_OUTPUT {
  UINT8 *Buffer;      // null in count-only mode: characters are counted, never stored
  UINTN Increment;    // bytes per output character, 1 (ASCII) or 2 (UTF-16, little-endian)
  UINTN Position;     // characters produced so far
  UINTN End;          // the terminator's position; ~0 when there is no bound
};

// Stores one character at Out's position: the low byte, then (UTF-16) the high byte. Byte
// stores keep UTF-16 output correct at any alignment.
inline void PrintStore(PRINT_OUTPUT &Out, UINTN Character) {
  UINT8 *p = Out.Buffer + Out.Position * Out.Increment;
  p[0] = UINT8(Character);
  if (Out.Increment == 2) p[1] = UINT8(Character >> 8);
}

inline void PrintPut(PRINT_OUTPUT &Out, UINTN Character) {
  if (Out.Position >= Out.End) return;
  if (Out.Buffer != nullptr) PrintStore(Out, Character);
  ++Out.Position;
}

// Writes Character Length times, stopping at the end. Returns the new position.
inline UINTN PrintFill(PRINT_OUTPUT &Out, UINTN Length, UINTN Character) {
  const UINTN room = Out.End - Out.Position;
  const UINTN n = Length < room ? Length : room;
  if (Out.Buffer != nullptr) {
    for (UINTN i = 0; i < n; ++i, ++Out.Position) PrintStore(Out, Character);
  } else {
    Out.Position += n;
  }
  return Out.Position;
}

// Writes the NUL at the position (which may be End itself).
inline void PrintTerminate(PRINT_OUTPUT &Out) {
  if (Out.Buffer != nullptr) PrintStore(Out, 0);
}

// Writes a NUL at Scratch[0], then the digits of Value in Radix (10 or 16) from the least
// significant one; at least one digit. Returns the most significant digit, so the digit
// count is the distance from Scratch. Scratch holds the NUL and up to 20 digits (radix 10),
// so VALUE_TEXT_MAX characters are always enough.
CHAR8 *PrintDigitsReversed(CHAR8 *Scratch, UINT64 Value, UINTN Radix);

// Writes Digits digits from MostSignificant down (a reversed string), with a ',' between
// groups of three counted from the least significant digit when Thousands is set.
void PrintDigits(PRINT_OUTPUT &Out, const CHAR8 *MostSignificant, UINTN Digits, bool Thousands);
