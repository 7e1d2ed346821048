/*
 * Compares, matches, folds and converts 16-bit strings for the firmware's collation protocol. The
 * constructor fills the protocol's table with static functions that ignore their This argument, so
 * the object carries only the table and its registration. Comparison, matching and conversion to
 * FAT names all fold through ToUpper, so they agree on which letters are equal.
 */
#include "platform/host/shell/HostUnicodeCollation.h"

namespace host {

namespace {

// One element of a pattern matched against c: a set "[...]" (ranges "a-z" allowed) or a
// plain character; *Pattern moves past it. False when the set is not closed.
bool MatchOne(const CHAR16 **Pattern, CHAR16 c, bool *matched) {
  const CHAR16 *p = *Pattern;
  if (*p != u'[') {
    *matched = UnicodeCollation::ToUpper(*p) == UnicodeCollation::ToUpper(c);
    *Pattern = p + 1;
    return true;
  }
  ++p;
  bool found = false;
  const CHAR16 upper = UnicodeCollation::ToUpper(c);
  CHAR16 previous = 0;
  while (*p != 0 && *p != u']') {
    // A '-' makes a range only between two characters; first or last in the set it is literal.
    // Clearing previous keeps a range's end from starting another: "[a-c-e]" is a to c, '-' and
    // 'e', so 'd' fails.
    if (*p == u'-' && previous != 0 && p[1] != 0 && p[1] != u']') {
      const CHAR16 low = UnicodeCollation::ToUpper(previous);
      const CHAR16 high = UnicodeCollation::ToUpper(p[1]);
      if (upper >= low && upper <= high) found = true;
      previous = 0;
      p += 2;
      continue;
    }
    if (UnicodeCollation::ToUpper(*p) == upper) found = true;
    previous = *p;
    ++p;
  }
  if (*p != u']') return false;
  *Pattern = p + 1;
  *matched = found;
  return true;
}

// Wildcard matching that goes back only to the last '*' on a mismatch: a later '*' can take
// over whatever an earlier one would have, so the work stays linear in both lengths times a
// small factor, whatever the pattern.
bool Match(const CHAR16 *s, const CHAR16 *p) {
  const CHAR16 *starPattern = nullptr;
  const CHAR16 *starString = nullptr;
  while (*s != 0) {
    if (*p == u'*') {
      while (*p == u'*') ++p;
      starPattern = p;
      starString = s;
      continue;
    }
    if (*p == u'?') {
      ++p;
      ++s;
      continue;
    }
    const CHAR16 *next = p;
    bool matched = false;
    if (*p != 0) {
      if (!MatchOne(&next, *s, &matched)) return false;  // an unclosed set matches nothing
    }
    if (matched) {
      p = next;
      ++s;
      continue;
    }
    if (starPattern == nullptr) return false;
    // The last '*' takes one more character and the rest is retried: for "*ab" against "aab", 'b'
    // fails on the second 'a', so matching restarts at index 1 and succeeds.
    p = starPattern;
    s = ++starString;
  }
  while (*p == u'*') ++p;
  return *p == 0;
}

bool FatIllegal(CHAR16 c) {
  static constexpr char16_t illegal[] = u"\"*+,/:;<=>?[\\]|";
  if (c < 0x20 || c > 0xff) return true;
  for (char16_t x : illegal)
    if (x != 0 && x == c) return true;
  return false;
}

}  // namespace

CHAR16 UnicodeCollation::ToUpper(CHAR16 c) {
  if (c >= u'a' && c <= u'z') return CHAR16(c - 0x20);
  // 0xf7 is the division sign, 0x20 above the multiplication sign but no letter. 0xff stays as it
  // is, since its capital, U+0178, lies outside Latin-1.
  if (c >= 0xe0 && c <= 0xfe && c != 0xf7) return CHAR16(c - 0x20);
  return c;
}

CHAR16 UnicodeCollation::ToLower(CHAR16 c) {
  if (c >= u'A' && c <= u'Z') return CHAR16(c + 0x20);
  if (c >= 0xc0 && c <= 0xde && c != 0xd7) return CHAR16(c + 0x20);
  return c;
}

UnicodeCollation::UnicodeCollation(Firmware &firmware) : firmware_(firmware) {
  protocol_.StriColl = StriColl;
  protocol_.MetaiMatch = MetaiMatch;
  protocol_.StrLwr = StrLwr;
  protocol_.StrUpr = StrUpr;
  protocol_.FatToStr = FatToStr;
  protocol_.StrToFat = StrToFat;
  // The table points into this object, so the object must stay in place while the protocol is
  // installed.
  protocol_.SupportedLanguages = languages_;
  if (EFI_ERROR(firmware_.Handles().Install(&handle_, &gEfiUnicodeCollation2ProtocolGuid, EFI_NATIVE_INTERFACE,
                                            &protocol_)))
    firmware_.Fault("could not install the Unicode collation protocol");
}

UnicodeCollation::~UnicodeCollation() {
  firmware_.Handles().Uninstall(handle_, &gEfiUnicodeCollation2ProtocolGuid, &protocol_);
}

INTN EFIAPI UnicodeCollation::StriColl(EFI_UNICODE_COLLATION_PROTOCOL *, CHAR16 *S1, CHAR16 *S2) {
  for (;; ++S1, ++S2) {
    const CHAR16 a = ToUpper(*S1), b = ToUpper(*S2);
    // Equal zeros end the loop with 0. A prefix sorts first: "Ab" against "abc" gives 0 - 'C' =
    // -67.
    if (a != b || a == 0) return INTN(a) - INTN(b);
  }
}

BOOLEAN EFIAPI UnicodeCollation::MetaiMatch(EFI_UNICODE_COLLATION_PROTOCOL *, CHAR16 *String, CHAR16 *Pattern) {
  return Match(String, Pattern) ? TRUE : FALSE;
}

VOID EFIAPI UnicodeCollation::StrLwr(EFI_UNICODE_COLLATION_PROTOCOL *, CHAR16 *Str) {
  for (; *Str != 0; ++Str) *Str = ToLower(*Str);
}

VOID EFIAPI UnicodeCollation::StrUpr(EFI_UNICODE_COLLATION_PROTOCOL *, CHAR16 *Str) {
  for (; *Str != 0; ++Str) *Str = ToUpper(*Str);
}

VOID EFIAPI UnicodeCollation::FatToStr(EFI_UNICODE_COLLATION_PROTOCOL *, UINTN FatSize, CHAR8 *Fat, CHAR16 *String) {
  UINTN i = 0;
  // Going through UINT8 stops sign extension where char is signed: byte 0xe9 becomes 0x00e9, not
  // 0xffe9. String needs room for FatSize + 1 characters.
  for (; i < FatSize && Fat[i] != 0; ++i) String[i] = CHAR16(UINT8(Fat[i]));
  String[i] = 0;
}

BOOLEAN EFIAPI UnicodeCollation::StrToFat(EFI_UNICODE_COLLATION_PROTOCOL *, CHAR16 *String, UINTN FatSize,
                                          CHAR8 *Fat) {
  bool replaced = false;
  // Writes no terminator or padding, so bytes of Fat past the end of String keep their old
  // contents. "a+b" gives 'A', '_', 'B' and TRUE.
  for (UINTN i = 0; i < FatSize && String[i] != 0; ++i) {
    const CHAR16 c = ToUpper(String[i]);
    if (FatIllegal(c)) {
      Fat[i] = '_';
      replaced = true;
    } else {
      Fat[i] = CHAR8(UINT8(c));
    }
  }
  return replaced ? TRUE : FALSE;
}

}  // namespace host
