// Configuration-string headers: building "GUID=..&NAME=..&PATH=.." and matching sections.
#include "lib/base/Base.h"
#include "lib/devicepath/DevicePath.h"
#include "lib/hii/HiiLib.h"
#include "lib/print/Print.h"

namespace {

// Characters of the fixed text: "GUID=" + 32 digits + "&NAME=" + "&PATH=" + the terminator.
constexpr UINTN kHeaderFixedLength = 5 + 32 + 6 + 6 + 1;

// Returns the position after the last character so that calls can be chained. No terminator is
// written, and the caller must have sized the buffer.
CHAR16 *PutText(CHAR16 *cursor, const CHAR16 *text) {
  while (*text != u'\0') *cursor++ = *text++;
  return cursor;
}

// Width upper-case hex digits of Value; the converter's terminator lands after them.
CHAR16 *PutHex(CHAR16 *cursor, UINT64 value, UINTN width) {
  // The returned count moves the cursor onto the converter's terminator, which the next piece
  // overwrites.
  return cursor + PrintValueUtf16(cursor, PRINT_FLAG_ZERO_FILL | PRINT_FLAG_HEX, INT64(value), width);
}

}  // namespace

// Returns a pool buffer the caller frees, or null when the device path can't be had or memory runs
// out. A null Guid, Name or DriverHandle leaves its value empty; all three null give
// "GUID=&NAME=&PATH=".
CHAR16 *HiiConfigHeaderBuild(const EFI_GUID *Guid, const CHAR16 *Name, EFI_HANDLE DriverHandle) {
  const UINTN nameLength = Name != nullptr ? StrLen(Name) : 0;
  const UINT8 *path = nullptr;
  UINTN pathSize = 0;
  if (DriverHandle != nullptr) {
    EFI_DEVICE_PATH_PROTOCOL *devicePath = nullptr;
    // The device path still belongs to the handle, so it is only read here and not freed.
    if (EFI_ERROR(gBS->HandleProtocol(DriverHandle, &gEfiDevicePathProtocolGuid,
                                      reinterpret_cast<VOID **>(&devicePath))))
      return nullptr;
    pathSize = DevicePathSize(devicePath);
    if (pathSize == 0) return nullptr;
    path = reinterpret_cast<const UINT8 *>(devicePath);
  }

  // Each name character takes four digits and each path byte two. A two-character name without a
  // path needs 50 + 8 = 58 characters, terminator included.
  auto *header =
      static_cast<CHAR16 *>(PoolAllocZero((kHeaderFixedLength + 4 * nameLength + 2 * pathSize) * sizeof(CHAR16)));
  if (header == nullptr) return nullptr;

  CHAR16 *cursor = PutText(header, u"GUID=");
  if (Guid != nullptr) {
    const auto *bytes = reinterpret_cast<const UINT8 *>(Guid);
    for (UINTN i = 0; i < sizeof(EFI_GUID); ++i) cursor = PutHex(cursor, bytes[i], 2);
  }
  cursor = PutText(cursor, u"&NAME=");
  for (UINTN i = 0; i < nameLength; ++i) cursor = PutHex(cursor, Name[i], 4);
  cursor = PutText(cursor, u"&PATH=");
  for (UINTN i = 0; i < pathSize; ++i) cursor = PutHex(cursor, path[i], 2);
  *cursor = u'\0';

  // PutHex writes upper-case digits, while the finished header carries lower-case ones;
  // HiiConfigHeaderMatches depends on that form.
  HiiConfigValuesLowerCase(header);
  return header;
}

VOID HiiConfigValuesLowerCase(CHAR16 *ConfigString) {
  DEBUG_ASSERT(ConfigString != nullptr);
  // Only text between "=" and the next "&" changes, so "NAME=004A" becomes "NAME=004a" and the A
  // of the keyword stays.
  bool inValue = false;
  for (CHAR16 *c = ConfigString; *c != u'\0'; ++c) {
    if (*c == u'=') {
      inValue = true;
    } else if (*c == u'&') {
      inValue = false;
    } else if (inValue && *c >= u'A' && *c <= u'F') {
      *c = CHAR16(*c - u'A' + u'a');
    }
  }
}

// Compares the text from the start string up to, but not including, the stop string; a marker
// absent from either string means not equal.
bool HiiConfigSectionEqual(const CHAR16 *FirstString, const CHAR16 *SecondString, const CHAR16 *StartSearchString,
                           const CHAR16 *StopSearchString) {
  DEBUG_ASSERT(FirstString != nullptr && SecondString != nullptr);
  DEBUG_ASSERT(StartSearchString != nullptr && *StartSearchString != u'\0');
  DEBUG_ASSERT(StopSearchString != nullptr && *StopSearchString != u'\0');

  const CHAR16 *firstStart = StrFind(FirstString, StartSearchString);
  const CHAR16 *secondStart = StrFind(SecondString, StartSearchString);
  if (firstStart == nullptr || secondStart == nullptr) return false;
  const UINTN startLength = StrLen(StartSearchString);
  // The search for the stop string begins after the start string, so a match before or inside it
  // can't end the section.
  const CHAR16 *firstStop = StrFind(firstStart + startLength, StopSearchString);
  const CHAR16 *secondStop = StrFind(secondStart + startLength, StopSearchString);
  if (firstStop == nullptr || secondStop == nullptr) return false;

  const UINTN length = UINTN(firstStop - firstStart);
  // Unequal lengths must be ruled out first, since the comparison uses one length for both
  // sections.
  if (length != UINTN(secondStop - secondStart)) return false;
  return CompareMem(firstStart, secondStart, length * sizeof(CHAR16)) == 0;
}

// A null Guid or Name means that part isn't compared. The comparison is exact, so upper-case hex
// digits in ConfigHdr don't match.
bool HiiConfigHeaderMatches(const CHAR16 *ConfigHdr, const EFI_GUID *Guid, const CHAR16 *Name) {
  DEBUG_ASSERT(ConfigHdr != nullptr);
  // Built without a handle, so PATH is empty; it serves only as the stop marker of the name
  // section.
  CHAR16 *built = HiiConfigHeaderBuild(Guid, Name, nullptr);
  if (built == nullptr) return false;

  bool matches = true;
  if (Guid != nullptr) matches = HiiConfigSectionEqual(ConfigHdr, built, u"GUID=", u"&NAME=");
  if (matches && Name != nullptr) matches = HiiConfigSectionEqual(ConfigHdr, built, u"&NAME=", u"&PATH=");
  PoolFree(built);
  return matches;
}
