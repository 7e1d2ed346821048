// Checks of the image as the firmware loaded it: its absolute addresses were relocated and
// its .bss was cleared. Both depend on the post-link step and the linker script, not on any
// library.
#include "lib/base/Base.h"
#include "tests/efi/SmokeChecks.h"

namespace {

// Absolute addresses in initialised data: each entry is a base relocation the loader must
// apply wherever it placed the image.
const CHAR8 kFirst[] = "first";
const CHAR8 kSecond[] = "second";
const CHAR8 *const kNames[] = {kFirst, kSecond};

bool Answer() { return true; }
bool (*const kFunctions[])() = {Answer};

// Zero-initialised data: no file bytes back it, the loader must clear it.
UINT8 gCleared[3 * EFI_PAGE_SIZE + 17];

// The tables are read through volatile pointers so the compiler cannot fold an entry into the
// address it knows; the addresses compared against are formed PC-relative, so they are right
// wherever the image runs.
bool RelocationsApplied() {
  const CHAR8 *const volatile *names = kNames;
  bool (*const volatile *functions)() = kFunctions;
  return names[0] == kFirst && names[1] == kSecond && functions[0] == &Answer && functions[0]();
}

bool BssCleared() {
  const volatile UINT8 *bytes = gCleared;
  for (UINTN i = 0; i < sizeof(gCleared); ++i)
    if (bytes[i] != 0) return false;
  return true;
}

}  // namespace

bool SmokeImageChecks() {
  const bool relocated = RelocationsApplied();
  SmokeWrite(relocated ? u"SMOKE: relocations applied\r\n" : u"SMOKE: relocations NOT applied\r\n");
  const bool cleared = BssCleared();
  SmokeWrite(cleared ? u"SMOKE: bss cleared\r\n" : u"SMOKE: bss NOT cleared\r\n");
  return relocated && cleared;
}
