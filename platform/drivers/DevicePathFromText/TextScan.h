// Reading the pieces of a device-path text: spans of characters, the arguments of one node
// and the values inside them (numbers, GUIDs, hexadecimal bytes, IPv4 addresses, keywords).
// The from-text driver's, and the network tool's for its command line.
//
// Nothing here allocates or needs a terminator: every span carries its length, and every
// reader fails (returns false) on text it cannot read completely instead of guessing.
#pragma once

#include <uefi/Uefi.h>

struct TEXT_SPAN {
  const CHAR16 *Chars;
  UINTN Length;
};

// The span without its leading and trailing spaces.
TEXT_SPAN SpanTrim(TEXT_SPAN Span);
// True when the span equals Word, ignoring ASCII case.
bool SpanIs(TEXT_SPAN Span, const CHAR16 *Word);

// The most arguments one node text may carry (AcpiAdr takes a list).
inline constexpr UINTN NODE_ARGS_MAX = 16;

struct NODE_ARGS {
  TEXT_SPAN Inside;                // everything between the parentheses, as written
  TEXT_SPAN Items[NODE_ARGS_MAX];  // the arguments, trimmed
  UINTN Count;
};

// Splits the text between a node's parentheses at the commas that lie outside quotes and
// nested parentheses, and keeps the whole text in Inside. "()" has no arguments; "(,)" has
// two empty ones. False when there are more than NODE_ARGS_MAX arguments.
bool SpanSplitArgs(TEXT_SPAN Inside, NODE_ARGS *Args);

// A number: "0x"/"0X" and hexadecimal digits, or decimal digits. False when empty, malformed
// or above Max.
bool SpanNumber(TEXT_SPAN Span, UINT64 Max, UINT64 *Value);
// Only hexadecimal digits, with or without "0x" (the I1394 form prints them bare).
bool SpanHexNumber(TEXT_SPAN Span, UINT64 Max, UINT64 *Value);
// 8-4-4-4-12 hexadecimal digits, either case.
bool SpanGuid(TEXT_SPAN Span, EFI_GUID *Guid);
// Two hexadecimal digits per byte, most significant digit first, into at most Max bytes.
// The byte count is Length / 2; an odd digit count fails.
bool SpanHexBytes(TEXT_SPAN Span, UINT8 *Bytes, UINTN Max);
// Dotted decimal, four parts of 0 to 255.
bool SpanIpv4(TEXT_SPAN Span, EFI_IPv4_ADDRESS *Address);

// Typed wrappers of SpanNumber for the field widths of the node records.
bool SpanU8(TEXT_SPAN Span, UINT8 *Value);
bool SpanU16(TEXT_SPAN Span, UINT16 *Value);
bool SpanU32(TEXT_SPAN Span, UINT32 *Value);
bool SpanU64(TEXT_SPAN Span, UINT64 *Value);
