// The C runtime shims of platform/efi as compiled for the target, called for real: this file
// is compiled with -fno-builtin, so every call below reaches the shim instead of being
// folded or inlined by the compiler. Each failing case prints its name.
#include "lib/base/Base.h"
#include "platform/efi/include/CRuntime.h"
#include "tests/efi/SmokeChecks.h"

namespace {

// Returns Ok unchanged. Callers put the call to the left of "&& ok", so a later check still runs
// and prints after an earlier one has failed.
bool Report(bool Ok, const CHAR16 *Name) {
  if (!Ok) {
    SmokeWrite(u"SMOKE: crt FAIL ");
    SmokeWrite(Name);
    SmokeWrite(u"\r\n");
  }
  return Ok;
}

// A plain loop, because memcmp is itself under test here; a NUL does not end the comparison.
bool SameBytes(const char *A, const char *B, size_t N) {
  for (size_t i = 0; i < N; ++i)
    if (A[i] != B[i]) return false;
  return true;
}

bool MemoryChecks() {
  bool ok = true;
  char up[] = "abcdefgh";
  // The ranges overlap with the target higher, so the copy must run from the end: a forward byte
  // loop would reread bytes it had just written and leave "abababah".
  memmove(up + 2, up, 5);
  ok = Report(SameBytes(up, "ababcdeh", 8), u"memmove to a higher overlapping address") && ok;
  char down[] = "abcdefgh";
  // The mirror case needs a forward copy; running from the end would give "gfgfgfgh".
  memmove(down, down + 2, 5);
  ok = Report(SameBytes(down, "cdefgfgh", 8), u"memmove to a lower overlapping address") && ok;

  char source[24] = "0123456789abcdefghijklm";
  char target[24] = {};
  // The 13 bytes fill target[1] to target[13], so the zeros at 0 and 14 reveal a write outside the
  // range.
  ok = Report(memcpy(target + 1, source + 3, 13) == target + 1 && SameBytes(target + 1, "3456789abcdef", 13) &&
                  target[0] == 0 && target[14] == 0,
              u"memcpy of unaligned bytes") && ok;

  char filled[12] = {};
  memset(filled + 1, 0x1AB, 9);
  ok = Report(filled[0] == 0 && filled[10] == 0 && static_cast<unsigned char>(filled[1]) == 0xAB &&
                  static_cast<unsigned char>(filled[9]) == 0xAB,
              u"memset stores the low byte in range only") && ok;

  // 0x80 must rank above 0x01; compared as signed chars it would be -128 and rank below.
  ok = Report(memcmp("abc", "abd", 3) < 0 && memcmp("abd", "abc", 3) > 0 && memcmp("abc", "abd", 2) == 0 &&
                  memcmp("\x80", "\x01", 1) > 0 && memcmp("x", "y", 0) == 0,
              u"memcmp order of unsigned bytes") && ok;

  // The literal is split because a hex escape swallows all hex digits after it, and "abc" are hex
  // digits. Searching for 0x180 must find 0x80, as only the low byte counts.
  const char hay[] = "abc\x80" "abc";
  ok = Report(memchr(hay, 'c', 7) == hay + 2 && memchr(hay, 'c', 2) == nullptr && memchr(hay, 0x80, 7) == hay + 3 &&
                  memchr(hay, 0x180, 7) == hay + 3,
              u"memchr bound and byte value") && ok;
  return ok;
}

bool StringChecks() {
  bool ok = true;
  const char path[] = "a/b/c";
  ok = Report(strlen(path) == 5 && strlen("") == 0, u"strlen") && ok;
  ok = Report(strnlen(path, 3) == 3 && strnlen(path, 10) == 5 && strnlen(path, 0) == 0, u"strnlen bound") && ok;
  ok = Report(strchr(path, '/') == path + 1 && strchr(path, 0) == path + 5 && strchr(path, 'x') == nullptr,
              u"strchr, terminator included") && ok;
  ok = Report(strrchr(path, '/') == path + 3 && strrchr(path, 0) == path + 5 && strrchr(path, 'x') == nullptr,
              u"strrchr, terminator included") && ok;
  return ok;
}

// Consumed is the offset from Text at which the end pointer must stop; 0 means nothing was
// converted.
struct STRTOUL_CASE {
  const char *Text;
  int Base;
  unsigned long Value;
  size_t Consumed;
};

// The result on overflow, and also of "-1", which is negated as unsigned. The 20-digit rows rely
// on a 64-bit unsigned long.
constexpr unsigned long kMax = ~0ul;

// "019" stops at the 9, which is no octal digit; "0x" without a digit after it converts just the
// "0"; "zZ" is 35 * 36 + 35 = 1295. Overflow still consumes all the digits.
const STRTOUL_CASE kStrtoulCases[] = {
    {"123", 10, 123, 3},
    {" \t+42x", 10, 42, 5},
    {"0x1fZ", 16, 31, 4},
    {"1f", 16, 31, 2},
    {"0X1F", 0, 31, 4},
    {"017", 0, 15, 3},
    {"019", 0, 1, 2},
    {"0", 0, 0, 1},
    {"0x", 0, 0, 1},
    {"zZ", 36, 1295, 2},
    {"-1", 10, kMax, 2},
    {"18446744073709551615", 10, kMax, 20},
    {"18446744073709551616", 10, kMax, 20},
    {"99999999999999999999999", 0, kMax, 23},
    {"abc", 10, 0, 0},
    {"-", 10, 0, 0},
    {"12", 1, 0, 0},
    {"12", 37, 0, 0},
};

bool StrtoulChecks() {
  bool ok = true;
  for (const STRTOUL_CASE &c : kStrtoulCases) {
    char *end = nullptr;
    const unsigned long value = strtoul(c.Text, &end, c.Base);
    if (value != c.Value || end != c.Text + c.Consumed) {
      // The prefix takes 9 characters and the text stops at index 36, which leaves room for the
      // quote and the terminator.
      CHAR16 name[40];
      UINTN n = 0;
      for (const char *p = "strtoul \""; *p != '\0'; ++p) name[n++] = CHAR16(*p);
      for (const char *p = c.Text; *p != '\0' && n < 36; ++p) name[n++] = CHAR16(*p);
      name[n++] = u'"';
      name[n] = 0;
      ok = Report(false, name);
    }
  }
  ok = Report(strtoul("77", nullptr, 8) == 63, u"strtoul without an end pointer") && ok;
  return ok;
}

}  // namespace

bool SmokeCRuntimeChecks() {
  bool ok = MemoryChecks();
  ok = StringChecks() && ok;
  ok = StrtoulChecks() && ok;
  SmokeWrite(ok ? u"SMOKE: crt ok\r\n" : u"SMOKE: crt FAIL\r\n");
  return ok;
}
