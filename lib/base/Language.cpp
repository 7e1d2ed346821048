/*
 * Picks a language from a supported list for a series of candidates. BestLanguage walks its
 * variadic arguments and hands each to the matcher for the chosen mode; the matcher returns a pool
 * copy of the supported entry, not of the candidate.
 */
#include "lib/base/Language.h"

#include <stdarg.h>

#include "lib/base/Debug.h"
#include "lib/base/Memory.h"
#include "lib/base/Pool.h"
#include "lib/base/String.h"

namespace {

constexpr UINTN kIso639Length = 3;

CHAR8 *CopyOf(const CHAR8 *text, UINTN length) {
  // The extra byte holds the terminator, since inside the list an entry ends at ";" or runs
  // straight into the next code.
  auto *copy = static_cast<CHAR8 *>(PoolAlloc(length + 1));
  if (copy == nullptr) return nullptr;
  CopyMem(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// The supported entry that Candidate[0..length) is a prefix of, or null.
const CHAR8 *FindRfcEntry(const CHAR8 *supported, const CHAR8 *candidate, UINTN length, UINTN *entryLength) {
  for (const CHAR8 *entry = supported; *entry != '\0';) {
    UINTN n = 0;
    while (entry[n] != '\0' && entry[n] != ';') ++n;
    // A prefix is enough: "en" selects "en-US", and entryLength then covers the whole entry.
    if (n >= length && AsciiStrCompareN(entry, candidate, length) == 0) {
      *entryLength = n;
      return entry;
    }
    entry += n;
    if (*entry == ';') ++entry;
  }
  return nullptr;
}

CHAR8 *MatchRfc(const CHAR8 *supported, const CHAR8 *candidate) {
  UINTN length = 0;
  while (candidate[length] != '\0' && candidate[length] != ';') ++length;
  while (length > 0) {
    UINTN entryLength = 0;
    const CHAR8 *entry = FindRfcEntry(supported, candidate, length, &entryLength);
    if (entry != nullptr) return CopyOf(entry, entryLength);
    // Drop the last subtag and try the shorter tag.
    while (length > 0 && candidate[length - 1] != '-') --length;
    // Removes the hyphen too, so "zh-Hant-TW" (length 10) becomes "zh-Hant" (7), then "zh" (2),
    // then 0, which ends the search.
    if (length > 0) --length;
  }
  return nullptr;
}

CHAR8 *MatchIso639(const CHAR8 *supported, const CHAR8 *candidate) {
  if (AsciiStrLenBounded(candidate, kIso639Length) < kIso639Length) return nullptr;
  const UINTN total = AsciiStrLen(supported);
  // Steps by whole codes, so in "engfra" only "eng" and "fra" can match, never "ngf".
  for (UINTN at = 0; at + kIso639Length <= total; at += kIso639Length) {
    if (AsciiStrCompareN(supported + at, candidate, kIso639Length) == 0) return CopyOf(supported + at, kIso639Length);
  }
  return nullptr;
}

}  // namespace

CHAR8 *BestLanguage(const CHAR8 *Supported, UINTN RfcMode, ...) {
  DEBUG_ASSERT(Supported != nullptr);
  va_list args;
  va_start(args, RfcMode);
  CHAR8 *best = nullptr;
  for (const CHAR8 *candidate = va_arg(args, const CHAR8 *); candidate != nullptr && best == nullptr;
       candidate = va_arg(args, const CHAR8 *)) {
    // The continue still runs the loop's va_arg step, so the next candidate is fetched.
    if (*candidate == '\0') continue;
    best = RfcMode != LANGUAGE_ISO639 ? MatchRfc(Supported, candidate) : MatchIso639(Supported, candidate);
  }
  va_end(args);
  return best;
}
