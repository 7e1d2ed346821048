// The print engine: walks the format one literal or conversion at a time, turns each into
// an argument text (ASCII, UTF-16 or a reversed digit string) with a prefix, a width and a
// precision, and emits it into the bounded output.
//
// No allocation: the scratch text for a number, GUID, time or status lives in the engine's
// frame. The format is read only up to its NUL and a string argument only up to its NUL or
// its precision.
#include "lib/base/Debug.h"
#include "lib/base/Math.h"
#include "lib/base/Memory.h"
#include "lib/print/Print.h"
#include "lib/print/PrintOutput.h"
#include "lib/print/StatusText.h"

namespace {

constexpr UINTN kUnbounded = ~UINTN(0);
constexpr CHAR8 kDigitAlphabet[] = "0123456789ABCDEF";

// The flags the caller gives; every other bit belongs to one conversion.
constexpr UINTN kCallerFlags = PRINT_FLAG_UTF16_OUT | PRINT_FLAG_UTF16_FORMAT | PRINT_FLAG_COUNT_ONLY;

constexpr UINTN Max(UINTN a, UINTN b) { return a > b ? a : b; }
// Pad counts: a "negative" pad writes nothing.
constexpr UINTN PadCount(UINTN Total, UINTN Used) { return Total > Used ? Total - Used : 0; }
constexpr UINTN SaturatingIncrement(UINTN Value) { return Value == kUnbounded ? Value : Value + 1; }

// The format string: one byte a character, or two (UTF-16, at an even address).
struct PRINT_FORMAT {
  const UINT8 *Position;
  UINTN Increment;

  UINTN Peek(UINTN Ahead = 0) const {
    const UINT8 *p = Position + Ahead * Increment;
    return Increment == 2 ? UINTN(*reinterpret_cast<const CHAR16 *>(p)) : UINTN(*p);
  }
  void Skip() { Position += Increment; }
};

// One conversion, parsed and ready to emit.
struct PRINT_ITEM {
  UINTN Flags;        // conversion flags only
  UINTN Width;
  UINTN Precision;    // 1 for numbers unless a precision was given
  const VOID *Text;   // ASCII, or UTF-16 with PRINT_FLAG_UTF16_ARG; for numbers the most
                      // significant digit of a reversed digit string
  UINTN Count;        // numbers: characters of prefix, digits and separators
  UINTN Digits;       // numbers: digits to write (0 for a zero value with precision 0)
  CHAR8 Prefix;       // numbers: 0, '+', '-' or ' '
};

// Scratch text of one conversion, in the engine's frame.
struct PRINT_SCRATCH {
  CHAR8 Value[VALUE_TEXT_MAX];
  CHAR16 Character[2];
};

constexpr CHAR8 kNullString[] = "<null string>";
constexpr CHAR8 kNullGuid[] = "<null guid>";
constexpr CHAR8 kNullTime[] = "<null time>";
constexpr CHAR16 kCrLf[] = u"\r\n";
constexpr CHAR16 kCr[] = u"\r";

bool Has(UINTN Flags, UINTN Flag) { return (Flags & Flag) != 0; }

// Decimal digits of a width or precision; saturates instead of wrapping.
UINTN PrintReadNumber(PRINT_FORMAT &Format) {
  UINTN value = 0;
  for (UINTN c = Format.Peek(); c >= '0' && c <= '9'; c = Format.Peek()) {
    const UINTN digit = c - '0';
    value = value > (kUnbounded - digit) / 10 ? kUnbounded : value * 10 + digit;
    Format.Skip();
  }
  return value;
}

// Flags, width, precision and size, in any order, up to the type character.
void PrintParseSpecification(PRINT_FORMAT &Format, va_list *Args, PRINT_ITEM &Item) {
  for (;;) {
    const UINTN c = Format.Peek();
    if (c == '-') {
      Item.Flags |= PRINT_FLAG_LEFT;
    } else if (c == '+') {
      Item.Flags |= PRINT_FLAG_SIGN;
    } else if (c == ' ') {
      Item.Flags |= PRINT_FLAG_BLANK;
    } else if (c == ',') {
      Item.Flags |= PRINT_FLAG_THOUSANDS;
    } else if (c == 'l' || c == 'L') {
      Item.Flags |= PRINT_FLAG_64BIT;
    } else if (c == '.') {
      Item.Flags |= PRINT_FLAG_HAS_PRECISION;
      Item.Precision = 0;
    } else if (c == '*') {
      const UINTN value = va_arg(*Args, UINTN);
      if (Has(Item.Flags, PRINT_FLAG_HAS_PRECISION)) {
        Item.Precision = value;
      } else {
        Item.Width = value;
        Item.Flags |= PRINT_FLAG_HAS_WIDTH;
      }
    } else if (c >= '0' && c <= '9') {
      // A leading '0' is the zero-fill flag, and also the first digit of the number.
      if (c == '0' && !Has(Item.Flags, PRINT_FLAG_HAS_PRECISION)) Item.Flags |= PRINT_FLAG_ZERO_FILL;
      const UINTN value = PrintReadNumber(Format);
      if (Has(Item.Flags, PRINT_FLAG_HAS_PRECISION)) {
        Item.Precision = value;
      } else {
        Item.Width = value;
        Item.Flags |= PRINT_FLAG_HAS_WIDTH;
      }
      continue;  // the number reader has moved past the digits
    } else {
      return;
    }
    Format.Skip();
  }
}

// Turns a number (its magnitude, and whether it was negative) into a reversed digit string
// with prefix, count and precision.
void PrintPrepareNumber(PRINT_ITEM &Item, UINT64 Magnitude, bool Negative, PRINT_SCRATCH &Scratch) {
  UINTN radix = 10;
  if (Has(Item.Flags, PRINT_FLAG_HEX)) {
    radix = 16;
    Item.Flags &= ~PRINT_FLAG_THOUSANDS;
  } else if (Has(Item.Flags, PRINT_FLAG_THOUSANDS)) {
    Item.Precision = 1;
    Item.Flags &= ~PRINT_FLAG_ZERO_FILL;
  }

  if (Negative) {
    Item.Prefix = '-';
  } else if (Has(Item.Flags, PRINT_FLAG_SIGN)) {
    Item.Prefix = '+';
  } else if (Has(Item.Flags, PRINT_FLAG_BLANK)) {
    Item.Prefix = ' ';
  }

  const CHAR8 *mostSignificant = PrintDigitsReversed(Scratch.Value, Magnitude, radix);
  Item.Text = mostSignificant;
  Item.Flags |= PRINT_FLAG_DIGITS_REVERSED;
  Item.Digits = (Magnitude == 0 && Item.Precision == 0) ? 0 : UINTN(mostSignificant - Scratch.Value);
  Item.Count = Item.Digits;
  if (Has(Item.Flags, PRINT_FLAG_THOUSANDS) && Item.Count > 0) Item.Count += (Item.Count - 1) / 3;
  if (Item.Prefix != 0) {
    ++Item.Count;
    Item.Precision = SaturatingIncrement(Item.Precision);
  }
  // A zero-filled width without a precision pads with zeros up to the width; the prefix takes
  // one of the width's places.
  if (Has(Item.Flags, PRINT_FLAG_ZERO_FILL) && !Has(Item.Flags, PRINT_FLAG_LEFT) &&
      Has(Item.Flags, PRINT_FLAG_HAS_WIDTH) && !Has(Item.Flags, PRINT_FLAG_HAS_PRECISION)) {
    Item.Precision = Item.Width;
  }
}

// A line end in the format, literal or after '%': "\n", "\n\r" and "\r\n" are one CR LF, a
// lone "\r" stays a CR.
void PrintParseLineEnd(PRINT_FORMAT &Format, PRINT_ITEM &Item) {
  const UINTN c = Format.Peek();
  const UINTN next = Format.Peek(1);  // the current character is not the NUL, so this one exists
  Format.Skip();
  const bool pair = (c == '\n' && next == '\r') || (c == '\r' && next == '\n');
  if (pair) Format.Skip();
  Item.Text = (c == '\n' || pair) ? kCrLf : kCr;
  Item.Flags |= PRINT_FLAG_UTF16_ARG;
}

const CHAR8 *PrintGuidText(const UINT8 *Guid, CHAR8 *Scratch) {
  PrintEngineFormatArgs(Scratch, VALUE_TEXT_MAX, 0, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                        unsigned(ReadUnaligned32(Guid)), unsigned(ReadUnaligned16(Guid + 4)),
                        unsigned(ReadUnaligned16(Guid + 6)), unsigned(Guid[8]), unsigned(Guid[9]),
                        unsigned(Guid[10]), unsigned(Guid[11]), unsigned(Guid[12]), unsigned(Guid[13]),
                        unsigned(Guid[14]), unsigned(Guid[15]));
  return Scratch;
}

const CHAR8 *PrintTimeText(const EFI_TIME *Time, CHAR8 *Scratch) {
  PrintEngineFormatArgs(Scratch, VALUE_TEXT_MAX, 0, "%02d/%02d/%04d  %02d:%02d", int(Time->Month), int(Time->Day),
                        int(Time->Year), int(Time->Hour), int(Time->Minute));
  return Scratch;
}

const CHAR8 *PrintStatusText(EFI_STATUS Status, CHAR8 *Scratch) {
  const CHAR8 *text = StatusText(Status);
  if (text != nullptr) return text;
  // No text: the low 32 bits as hexadecimal.
  PrintEngineFormatArgs(Scratch, VALUE_TEXT_MAX, 0, "%08X", unsigned(Status & 0xFFFFFFFFu));
  return Scratch;
}

// Reads the conversion after a '%' and its argument. Returns false when the format ends
// there (a NUL after the '%').
bool PrintParseConversion(PRINT_FORMAT &Format, va_list *Args, PRINT_ITEM &Item, PRINT_SCRATCH &Scratch) {
  Format.Skip();  // the '%'
  PrintParseSpecification(Format, Args, Item);
  const UINTN type = Format.Peek();
  if (type == 0) return false;
  if (type == '\n' || type == '\r') {
    PrintParseLineEnd(Format, Item);
    return true;
  }
  Format.Skip();

  const bool wide = Has(Item.Flags, PRINT_FLAG_64BIT);
  switch (type) {
    case 'd': {
      const INT64 value = wide ? va_arg(*Args, INT64) : INT64(va_arg(*Args, int));
      const UINT64 bits = UINT64(value);
      PrintPrepareNumber(Item, value < 0 ? 0 - bits : bits, value < 0, Scratch);
      return true;
    }
    case 'u': {
      Item.Flags = (Item.Flags | PRINT_FLAG_UNSIGNED) & ~PRINT_FLAG_SIGN;
      const UINT64 value = wide ? va_arg(*Args, UINT64) : UINT64(va_arg(*Args, unsigned));
      PrintPrepareNumber(Item, value, false, Scratch);
      return true;
    }
    case 'X':
    case 'x': {
      Item.Flags |= PRINT_FLAG_HEX | (type == 'X' ? PRINT_FLAG_ZERO_FILL : 0);
      const UINT64 value = wide ? va_arg(*Args, UINT64) : UINT64(va_arg(*Args, unsigned));
      PrintPrepareNumber(Item, value, false, Scratch);
      return true;
    }
    case 'p': {
      Item.Flags &= ~(PRINT_FLAG_SIGN | PRINT_FLAG_BLANK | PRINT_FLAG_ZERO_FILL | PRINT_FLAG_64BIT);
      Item.Flags |= PRINT_FLAG_ZERO_FILL | PRINT_FLAG_HEX | PRINT_FLAG_64BIT;
      const UINT64 value = UINT64(reinterpret_cast<UINTN>(va_arg(*Args, const VOID *)));
      PrintPrepareNumber(Item, value, false, Scratch);
      return true;
    }
    case 'c':
      Scratch.Character[0] = CHAR16(va_arg(*Args, UINTN));
      Scratch.Character[1] = 0;
      Item.Text = Scratch.Character;
      Item.Flags |= PRINT_FLAG_UTF16_ARG;
      return true;
    case 's':
    case 'S': {
      const CHAR16 *string = va_arg(*Args, const CHAR16 *);
      if (string == nullptr) {
        Item.Text = kNullString;
      } else {
        Item.Text = string;
        Item.Flags |= PRINT_FLAG_UTF16_ARG;
      }
      return true;
    }
    case 'a': {
      const CHAR8 *string = va_arg(*Args, const CHAR8 *);
      Item.Text = string != nullptr ? string : kNullString;
      return true;
    }
    case 'g': {
      const UINT8 *guid = va_arg(*Args, const UINT8 *);
      Item.Text = guid != nullptr ? PrintGuidText(guid, Scratch.Value) : kNullGuid;
      return true;
    }
    case 't': {
      const EFI_TIME *time = va_arg(*Args, const EFI_TIME *);
      Item.Text = time != nullptr ? PrintTimeText(time, Scratch.Value) : kNullTime;
      return true;
    }
    case 'r':
      Item.Text = PrintStatusText(va_arg(*Args, EFI_STATUS), Scratch.Value);
      return true;
    default:
      // Any other type prints itself, so "%%" is a '%'.
      Scratch.Character[0] = CHAR16(type);
      Scratch.Character[1] = 0;
      Item.Text = Scratch.Character;
      Item.Flags |= PRINT_FLAG_UTF16_ARG;
      return true;
  }
}

UINTN PrintTextLength(const VOID *Text, bool Utf16, UINTN Limit) {
  UINTN n = 0;
  if (Utf16) {
    const CHAR16 *s = static_cast<const CHAR16 *>(Text);
    while (n < Limit && s[n] != 0) ++n;
  } else {
    const UINT8 *s = static_cast<const UINT8 *>(Text);
    while (n < Limit && s[n] != 0) ++n;
  }
  return n;
}

// Copies Count characters, widening ASCII (zero-extended) or narrowing UTF-16 (low byte) to
// the output width.
void PrintCopy(PRINT_OUTPUT &Out, const VOID *Text, UINTN Count, bool Utf16) {
  const UINTN room = Out.End - Out.Position;
  const UINTN n = Count < room ? Count : room;
  if (Out.Buffer == nullptr) {
    Out.Position += n;
    return;
  }
  const CHAR16 *wide = static_cast<const CHAR16 *>(Text);
  const UINT8 *narrow = static_cast<const UINT8 *>(Text);
  for (UINTN i = 0; i < n; ++i, ++Out.Position) PrintStore(Out, Utf16 ? UINTN(wide[i]) : UINTN(narrow[i]));
}

// Emits one argument text: the width's spaces, the prefix and zeros (numbers) or the
// precision's spaces (texts), the text, and the width's spaces of a left-justified item.
void PrintEmit(PRINT_OUTPUT &Out, const PRINT_ITEM &Item) {
  const bool number = Has(Item.Flags, PRINT_FLAG_DIGITS_REVERSED);
  const bool utf16 = Has(Item.Flags, PRINT_FLAG_UTF16_ARG);
  const bool precisionGiven = Has(Item.Flags, PRINT_FLAG_HAS_PRECISION);
  UINTN count = Item.Count;
  UINTN precision = Item.Precision;
  if (!number) {
    precision = precisionGiven ? Item.Precision : 0;
    count = PrintTextLength(Item.Text, utf16, precisionGiven ? precision : kUnbounded);
  }
  const UINTN padded = Max(precision, count);
  const bool widthGiven = Has(Item.Flags, PRINT_FLAG_HAS_WIDTH);
  const bool left = Has(Item.Flags, PRINT_FLAG_LEFT);

  if (widthGiven && !left) PrintFill(Out, PadCount(Item.Width, padded), ' ');
  if (number) {
    if (Item.Prefix != 0) PrintPut(Out, UINTN(Item.Prefix));
    PrintFill(Out, PadCount(padded, count), '0');
    PrintDigits(Out, static_cast<const CHAR8 *>(Item.Text), Item.Digits, Has(Item.Flags, PRINT_FLAG_THOUSANDS));
  } else {
    PrintFill(Out, PadCount(padded, count), ' ');
    PrintCopy(Out, Item.Text, count, utf16);
  }
  if (widthGiven && left) PrintFill(Out, PadCount(Item.Width, padded), ' ');
}

}  // namespace

CHAR8 *PrintDigitsReversed(CHAR8 *Scratch, UINT64 Value, UINTN Radix) {
  CHAR8 *p = Scratch;
  *p = 0;
  do {
    UINT32 remainder = 0;
    Value = DivU64x32Remainder(Value, UINT32(Radix), &remainder);
    *++p = kDigitAlphabet[remainder];
  } while (Value != 0);
  return p;
}

void PrintDigits(PRINT_OUTPUT &Out, const CHAR8 *MostSignificant, UINTN Digits, bool Thousands) {
  for (UINTN i = 0; i < Digits && Out.Position < Out.End; ++i) {
    PrintPut(Out, UINTN(UINT8(*(MostSignificant - i))));
    const UINTN following = Digits - 1 - i;
    if (Thousands && following != 0 && following % 3 == 0) PrintPut(Out, ',');
  }
}

UINTN PrintEngineFormat(VOID *Buffer, UINTN BufferSize, UINTN Flags, const VOID *FormatString, va_list Args) {
  const bool countOnly = Has(Flags, PRINT_FLAG_COUNT_ONLY);
  if (!countOnly && BufferSize == 0) return 0;
  DEBUG_ASSERT(countOnly || Buffer != nullptr);
  DEBUG_ASSERT(FormatString != nullptr);
  DEBUG_ASSERT((Flags & ~kCallerFlags) == 0);

  PRINT_OUTPUT out = {
      countOnly ? nullptr : static_cast<UINT8 *>(Buffer),
      Has(Flags, PRINT_FLAG_UTF16_OUT) ? UINTN(2) : UINTN(1),
      0,
      BufferSize == 0 ? kUnbounded : BufferSize - 1,
  };
  PRINT_FORMAT format = {static_cast<const UINT8 *>(FormatString), Has(Flags, PRINT_FLAG_UTF16_FORMAT) ? UINTN(2) : UINTN(1)};
  DEBUG_ASSERT(format.Increment == 1 || (reinterpret_cast<UINTN>(FormatString) & 1) == 0);

  va_list args;
  va_copy(args, Args);
  PRINT_SCRATCH scratch;
  while (out.Position < out.End) {
    const UINTN c = format.Peek();
    if (c == 0) break;
    // Plain characters go straight out; only conversions and line ends need an item.
    if (c != '%' && c != '\n' && c != '\r') {
      PrintPut(out, c);
      format.Skip();
      continue;
    }
    PRINT_ITEM item = {0, 0, 1, nullptr, 0, 0, 0};
    if (c == '%') {
      if (!PrintParseConversion(format, &args, item, scratch)) break;
    } else {
      PrintParseLineEnd(format, item);
    }
    PrintEmit(out, item);
  }
  va_end(args);

  if (!countOnly) PrintTerminate(out);
  return out.Position;
}

UINTN PrintEngineFormatArgs(VOID *Buffer, UINTN BufferSize, UINTN Flags, const VOID *FormatString, ...) {
  va_list args;
  va_start(args, FormatString);
  const UINTN length = PrintEngineFormat(Buffer, BufferSize, Flags, FormatString, args);
  va_end(args);
  return length;
}
