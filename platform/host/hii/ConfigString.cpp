/*
 * Turns configuration strings into bytes and back. The parsers share small cursor helpers that
 * step through the text, and a block parser built on them serves the check, apply and answer
 * functions. These differ in what they do with each parsed block: measure it, store its value into
 * a buffer, or write out the buffer's bytes as a value. The writers at the end produce text that
 * the same parsers accept. Nothing is kept between calls, but parsed blocks point into the
 * caller's text, which must outlive them.
 */
#include "platform/host/hii/ConfigString.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace host {

namespace {

// The value of one hex digit in either case, or -1 for other characters, which is how HexRun finds
// a bad digit. Later decoding relies on that check and doesn't test for -1 again.
int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// The mask lets callers pass a whole byte or a shifted number and get its low four bits: 0x3A
// gives 'a'.
char16_t HexDigit(unsigned value) { return u"0123456789abcdef"[value & 0xF]; }

bool Ends(char16_t c) { return c == u'\0' || c == u'&'; }

// Consumes Literal at *Cursor.
bool Expect(const char16_t **cursor, const char16_t *literal) {
  // The cursor moves only on a full match. The comparison is exact, so a key in lower case doesn't
  // match.
  const char16_t *at = *cursor;
  for (; *literal != u'\0'; ++literal, ++at)
    if (*at != *literal) return false;  // a terminator in the text stops the compare here
  *cursor = at;
  return true;
}

// Hex digits up to the next '&' or the terminator; *Count is how many.
bool HexRun(const char16_t **cursor, size_t *count) {
  // An empty run succeeds with a count of 0, so callers that need digits must check the count. On
  // a bad digit neither the cursor nor the count is touched.
  const char16_t *at = *cursor;
  while (!Ends(*at)) {
    if (HexValue(*at) < 0) return false;
    ++at;
  }
  *count = size_t(at - *cursor);
  *cursor = at;
  return true;
}

// A number: at least one digit, its value within 64 bits.
bool Number(const char16_t **cursor, uint64_t *value) {
  const char16_t *start = *cursor;
  size_t digits = 0;
  if (!HexRun(cursor, &digits) || digits == 0) return false;
  uint64_t result = 0;
  for (const char16_t *c = start; c != *cursor; ++c) {
    // A bit set in the top four would be lost by the next shift, so the number is too large. The
    // test is on the value and not the digit count, so extra leading zeros are accepted. By this
    // point HexRun has already moved the cursor; ParseBlock is unaffected because it works on its
    // own copy.
    if (result >> 60) return false;
    result = (result << 4) | uint64_t(HexValue(*c));
  }
  *value = result;
  return true;
}

// One parsed block. Its pointers refer to the parsed text and own nothing.
struct Block {
  const char16_t *start;
  const char16_t *valueText;  // null in a request
  size_t valueDigits;
  uint64_t offset;
  uint64_t width;
  const char16_t *end;
};

// One block at *Cursor: "&OFFSET=n&WIDTH=n", then "&VALUE=n" when WithValue.
bool ParseBlock(const char16_t **cursor, bool withValue, Block *block) {
  const char16_t *at = *cursor;
  // Set before anything can fail, because callers report this position as their progress when the
  // block is malformed.
  block->start = at;
  if (!Expect(&at, u"&OFFSET=") || !Number(&at, &block->offset)) return false;
  if (!Expect(&at, u"&WIDTH=") || !Number(&at, &block->width)) return false;
  // Rejects a sum that wraps past 64 bits, so callers can add offset and width without checking
  // again. Offset ffffffffffffffff with width 2 would wrap to 1 and pass as a tiny extent.
  if (block->offset + block->width < block->offset) return false;
  block->valueText = nullptr;
  block->valueDigits = 0;
  if (withValue) {
    if (!Expect(&at, u"&VALUE=")) return false;
    block->valueText = at;
    if (!HexRun(&at, &block->valueDigits)) return false;
    // The value may leave out leading zeros but not carry more bytes than the width.
    if ((block->valueDigits + 1) / 2 > block->width) return false;
  }
  block->end = at;
  *cursor = at;
  return true;
}

// The value's digits into Width bytes at Target, least significant byte first.
void StoreValue(const Block &block, uint8_t *target) {
  // Clearing first supplies the leading zeros a value may omit, and the digits can then be merged
  // with OR. The caller must have checked that the width fits the target.
  std::memset(target, 0, block.width);
  for (size_t nibble = 0; nibble < block.valueDigits; ++nibble) {
    // Walks the digits from the last to the first. With "123" and width 2, '3' and '2' make byte 0
    // equal 0x23, and '1' makes byte 1 equal 0x01.
    const int value = HexValue(block.valueText[block.valueDigits - 1 - nibble]);
    target[nibble / 2] |= uint8_t(value << (4 * (nibble % 2)));
  }
}

void AppendValue(std::u16string *out, const uint8_t *bytes, uint64_t width) {
  // Starts at the highest byte so that the most significant digits come first: bytes 34 12 become
  // "1234". There are always two digits per byte, leading zeros included.
  for (uint64_t i = width; i > 0; --i) {
    out->push_back(HexDigit(bytes[i - 1] >> 4));
    out->push_back(HexDigit(bytes[i - 1]));
  }
}

// Copies [From, To) with the hex letters of every value (from '=' to the next '&') lowered.
void AppendLowered(std::u16string *out, const char16_t *from, const char16_t *to) {
  // Tracking '=' and '&' keeps the capitals in the keys: "&OFFSET=1A" becomes "&OFFSET=1a", with
  // the F and E of the key untouched.
  bool inValue = false;
  for (; from != to; ++from) {
    char16_t c = *from;
    if (c == u'=') inValue = true;
    if (c == u'&') inValue = false;
    if (inValue && c >= u'A' && c <= u'F') c = char16_t(c - u'A' + u'a');
    out->push_back(c);
  }
}

}  // namespace

const char16_t *ConfigHeaderSkip(const char16_t *text) {
  ConfigHeader header;
  return ConfigHeaderParse(text, &header);
}

// Parses the three fields in fixed order. On failure the header may already hold the fields read
// so far, so use it only when the result isn't null. On success the result points at '&' or the
// terminator, since the last digit run stops there.
const char16_t *ConfigHeaderParse(const char16_t *text, ConfigHeader *header) {
  const char16_t *at = text;
  size_t digits = 0;
  if (!Expect(&at, u"GUID=")) return nullptr;
  const char16_t *guid = at;
  if (!HexRun(&at, &digits) || digits != 2 * sizeof(EFI_GUID)) return nullptr;
  // Joins two digits into a byte. It is called only on runs that HexRun has accepted and whose
  // length has been checked.
  auto byte = [](const char16_t *pair) { return uint8_t(HexValue(pair[0]) << 4 | HexValue(pair[1])); };
  auto *guidBytes = reinterpret_cast<uint8_t *>(&header->guid);
  for (size_t i = 0; i < sizeof(EFI_GUID); ++i) guidBytes[i] = byte(guid + 2 * i);

  if (!Expect(&at, u"&NAME=")) return nullptr;
  const char16_t *name = at;
  if (!HexRun(&at, &digits) || digits % 4 != 0) return nullptr;
  header->name.clear();
  // Each unit is written high byte first, unlike a VALUE's storage: "0041" gives 0x0041, the
  // letter A.
  for (size_t i = 0; i < digits; i += 4) header->name.push_back(char16_t(byte(name + i) << 8 | byte(name + i + 2)));

  if (!Expect(&at, u"&PATH=")) return nullptr;
  const char16_t *path = at;
  if (!HexRun(&at, &digits) || digits % 2 != 0) return nullptr;
  header->path.clear();
  for (size_t i = 0; i < digits; i += 2) header->path.push_back(byte(path + i));
  return at;
}

// Empty text is valid and gives an extent of 0. Blocks may overlap or come in any order, as only
// the furthest end counts.
ConfigBlockResult ConfigBlocksCheck(const char16_t *text, bool withValues) {
  ConfigBlockResult result;
  for (const char16_t *at = text; *at != u'\0';) {
    Block parsed{};
    if (!ParseBlock(&at, withValues, &parsed)) return {EFI_INVALID_PARAMETER, parsed.start, 0};
    result.extent = std::max(result.extent, parsed.offset + parsed.width);
  }
  result.progress = text + std::char_traits<char16_t>::length(text);
  return result;
}

ConfigBlockResult ConfigBlocksApply(const char16_t *text, uint8_t *block, uint64_t blockSize) {
  ConfigBlockResult result;
  // First pass: every block well formed, and the extent they need.
  std::vector<Block> blocks;
  for (const char16_t *at = text; *at != u'\0';) {
    Block parsed{};
    if (!ParseBlock(&at, true, &parsed)) return {EFI_INVALID_PARAMETER, parsed.start, 0};
    result.extent = std::max(result.extent, parsed.offset + parsed.width);
    blocks.push_back(parsed);
  }
  result.progress = text + std::char_traits<char16_t>::length(text);
  // For example, offset 4 with width 2 needs an extent of 6, so a 5-byte block is refused before
  // any write. Where blocks overlap, the writes below run in text order and the later one wins.
  if (result.extent > blockSize || (block == nullptr && result.extent != 0)) {
    result.status = EFI_BUFFER_TOO_SMALL;
    return result;
  }
  // Second pass: the writes, each inside the block.
  for (const Block &parsed : blocks) StoreValue(parsed, block + parsed.offset);
  return result;
}

ConfigBlockResult ConfigBlocksAnswer(const char16_t *text, const uint8_t *block, uint64_t blockSize,
                                     std::u16string *out) {
  ConfigBlockResult result;
  for (const char16_t *at = text; *at != u'\0';) {
    Block parsed{};
    if (!ParseBlock(&at, false, &parsed)) return {EFI_INVALID_PARAMETER, parsed.start, 0};
    // The sum can't wrap, as ParseBlock has ruled that out. On this or a syntax error, Out keeps
    // the answers already appended, so callers should discard it.
    if (parsed.offset + parsed.width > blockSize) return {EFI_DEVICE_ERROR, parsed.start, 0};
    // Copies the request's own digits instead of formatting the numbers again, so "OFFSET=2" isn't
    // padded to "OFFSET=0002".
    AppendLowered(out, parsed.start, parsed.end);
    *out += u"&VALUE=";
    AppendValue(out, block + parsed.offset, parsed.width);
    result.extent = std::max(result.extent, parsed.offset + parsed.width);
  }
  result.progress = text + std::char_traits<char16_t>::length(text);
  return result;
}

namespace {

// At least four digits, more when needed: 0 gives "0000" and 0x12345 gives "12345".
std::u16string HexNumber(uint64_t value) {
  std::u16string digits;
  do {
    digits.insert(digits.begin(), HexDigit(unsigned(value & 0xF)));
    value >>= 4;
  } while (value != 0);
  while (digits.size() < 4) digits.insert(digits.begin(), u'0');
  return digits;
}

// Exactly the given number of digits, highest first; higher bits of the value are dropped. 0x41 in
// four digits is "0041".
void AppendHex(std::u16string *out, uint64_t value, int digits) {
  for (int i = digits - 1; i >= 0; --i) out->push_back(HexDigit(unsigned(value >> (4 * i))));
}

}  // namespace

std::u16string ConfigHeaderText(const EFI_GUID &guid, std::u16string_view name, const std::vector<uint8_t> &path) {
  std::u16string out = u"GUID=";
  // Taken byte by byte in memory order, matching how ConfigHeaderParse fills the GUID, so a header
  // survives being written and read back.
  const auto *guidBytes = reinterpret_cast<const uint8_t *>(&guid);
  for (size_t i = 0; i < sizeof(EFI_GUID); ++i) AppendHex(&out, guidBytes[i], 2);
  out += u"&NAME=";
  for (char16_t unit : name) AppendHex(&out, unit, 4);
  out += u"&PATH=";
  for (uint8_t byte : path) AppendHex(&out, byte, 2);
  return out;
}

std::u16string ConfigBlockName(uint64_t offset, uint64_t width) {
  return u"&OFFSET=" + HexNumber(offset) + u"&WIDTH=" + HexNumber(width);
}

std::u16string ConfigBlockText(uint64_t offset, const uint8_t *bytes, uint64_t width) {
  std::u16string out = ConfigBlockName(offset, width) + u"&VALUE=";
  AppendValue(&out, bytes, width);
  return out;
}

std::u16string ConfigValuesLowered(const char16_t *from, const char16_t *to) {
  std::u16string out;
  AppendLowered(&out, from, to);
  return out;
}

}  // namespace host
