// A compiled string package registered with the firmware's HII database and read back
// through its string protocol: the path the loader's messages take on real firmware.
#include "lib/base/Base.h"
#include "lib/hii/HiiLib.h"
#include "lib/hii/HiiStringPackage.h"
#include "lib/print/Print.h"
#include "tests/efi/SmokeChecks.h"

namespace {

// The package list's own GUID; any fixed value of ours serves.
constexpr EFI_GUID kSmokePackageListGuid = {
    0x6b0c2d4e, 0x81a7, 0x4f53, {0x9e, 0x12, 0x3c, 0x55, 0x0a, 0xd4, 0x7f, 0x21}};

constexpr EFI_STRING_ID kGreeting = 2;
inline constexpr auto kSmokeStrings =
    HiiStringPackageBuild("en-US", 1, u"English", u"Greetings from a compiled string package");

}  // namespace

bool SmokeHiiChecks() {
  HiiServicesLocate();
  if (HiiDatabaseApi == nullptr || HiiStringApi == nullptr) {
    ConsolePrint(u"SMOKE: hii database or string protocol missing\n");
    return false;
  }
  EFI_HII_HANDLE handle = HiiPackagesRegister(&kSmokePackageListGuid, gImageHandle, kSmokeStrings.Bytes, nullptr);
  if (handle == nullptr) {
    ConsolePrint(u"SMOKE: hii registration failed\n");
    return false;
  }
  CHAR8 *languages = HiiLanguagesOf(handle);
  CHAR16 *greeting = HiiStringFetch(handle, kGreeting, nullptr);
  ConsolePrint(u"SMOKE: hii languages %a\n", languages);
  ConsolePrint(u"SMOKE: hii string [%s]\n", greeting);
  const bool fetched = greeting != nullptr;
  PoolFree(greeting);
  PoolFree(languages);
  HiiPackagesUnregister(handle);
  ConsolePrint(u"SMOKE: hii unregistered\n");
  return fetched;
}
