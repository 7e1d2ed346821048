// One signed 64-bit value as UTF-16 text, without a format.
#include "lib/base/Debug.h"
#include "lib/print/Print.h"
#include "lib/print/PrintOutput.h"

UINTN PrintValueUtf16(CHAR16 *Buffer, UINTN Flags, INT64 Value, UINTN Width) {
  DEBUG_ASSERT(Buffer != nullptr && (reinterpret_cast<UINTN>(Buffer) & 1) == 0);
  DEBUG_ASSERT(Width < VALUE_TEXT_MAX);
  DEBUG_ASSERT((Flags & ~(PRINT_FLAG_LEFT | PRINT_FLAG_THOUSANDS | PRINT_FLAG_ZERO_FILL | PRINT_FLAG_HEX)) == 0);
  DEBUG_ASSERT((Flags & (PRINT_FLAG_THOUSANDS | PRINT_FLAG_HEX)) != (PRINT_FLAG_THOUSANDS | PRINT_FLAG_HEX));

  const bool hex = (Flags & PRINT_FLAG_HEX) != 0;
  const bool thousands = (Flags & PRINT_FLAG_THOUSANDS) != 0;
  // Zero fill needs an explicit width, so this is decided before a Width of 0 is replaced below.
  // It is dropped with thousands because PrintFill writes plain zeros without separators.
  const bool zeroFill = (Flags & PRINT_FLAG_ZERO_FILL) != 0 && Width != 0 && !thousands;
  if (Width == 0) Width = VALUE_TEXT_MAX - 1;

  // The text ends after Width characters; the terminator goes after them.
  PRINT_OUTPUT out = {reinterpret_cast<UINT8 *>(Buffer), sizeof(CHAR16), 0, Width};
  UINT64 magnitude = UINT64(Value);
  // Only decimal output has a sign; in hex a negative value shows its two's complement bits, so -1
  // takes 16 digits.
  if (!hex && Value < 0) {
    PrintPut(out, '-');
    // Negating in unsigned arithmetic also covers the lowest INT64, whose magnitude, 2^63, does
    // not fit the signed type.
    magnitude = 0 - magnitude;
    --Width;
  }

  CHAR8 scratch[VALUE_TEXT_MAX];
  const CHAR8 *mostSignificant = PrintDigitsReversed(scratch, magnitude, hex ? 16 : 10);
  const UINTN digits = UINTN(mostSignificant - scratch);
  // The sign has already taken a column: -42 with Width 5 leaves 4, so two zeros give "-0042". The
  // comparison keeps the unsigned subtraction from wrapping.
  if (zeroFill && Width > digits) PrintFill(out, Width - digits, '0');
  PrintDigits(out, mostSignificant, digits, thousands);
  PrintTerminate(out);
  return out.Position;
}
