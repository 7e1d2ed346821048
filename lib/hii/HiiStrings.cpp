// Reading and writing the strings of a registered package list.
#include "lib/base/Base.h"
#include "lib/base/Language.h"
#include "lib/base/Variable.h"
#include "lib/hii/HiiLib.h"

namespace {

constexpr CHAR8 kFirmwareLanguagePrefix[] = "x-UEFI";
constexpr UINTN kFirmwareLanguagePrefixLength = sizeof(kFirmwareLanguagePrefix) - 1;

// The "PlatformLang" variable as a pool ASCII string, or null when it is absent. Its data
// comes from the variable store and need not end in a NUL, so the copy is terminated here.
CHAR8 *PlatformLanguageRead() {
  VOID *value = nullptr;
  UINTN size = 0;
  if (EFI_ERROR(VariableRead(u"PlatformLang", &gEfiGlobalVariableGuid, &value, &size))) return nullptr;
  auto *text = static_cast<CHAR8 *>(PoolAllocZero(size + 1));
  if (text != nullptr) CopyMem(text, value, size);
  PoolFree(value);
  return text;
}

}  // namespace

CHAR8 *HiiLanguagesOf(EFI_HII_HANDLE HiiHandle) {
  UINTN size = 0;
  EFI_STATUS status = HiiStringApi->GetLanguages(HiiStringApi, HiiHandle, nullptr, &size);
  if (status != EFI_BUFFER_TOO_SMALL) return nullptr;

  auto *languages = static_cast<CHAR8 *>(PoolAllocZero(size));
  if (languages == nullptr) return nullptr;
  status = HiiStringApi->GetLanguages(HiiStringApi, HiiHandle, languages, &size);
  if (EFI_ERROR(status)) {
    PoolFree(languages);
    return nullptr;
  }
  return languages;
}

CHAR16 *HiiStringFetch(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, const CHAR8 *Language) {
  DEBUG_ASSERT(StringId != 0);

  CHAR8 *supported = HiiLanguagesOf(HiiHandle);
  if (supported == nullptr) return nullptr;
  CHAR8 *platform = PlatformLanguageRead();

  // The caller's language, then the platform's, then the package list's first one.
  CHAR16 *string = nullptr;
  CHAR8 *chosen = BestLanguage(supported, LANGUAGE_RFC4646, Language != nullptr ? Language : "",
                               platform != nullptr ? platform : "", supported, static_cast<const CHAR8 *>(nullptr));
  if (chosen != nullptr) {
    UINTN size = 0;
    EFI_STATUS status = HiiStringApi->GetString(HiiStringApi, chosen, HiiHandle, StringId, nullptr, &size, nullptr);
    if (status == EFI_BUFFER_TOO_SMALL) {
      string = static_cast<CHAR16 *>(PoolAllocZero(size));
      if (string != nullptr) {
        status = HiiStringApi->GetString(HiiStringApi, chosen, HiiHandle, StringId, string, &size, nullptr);
        if (EFI_ERROR(status)) {
          PoolFree(string);
          string = nullptr;
        }
      }
    }
  }

  PoolFree(supported);
  PoolFree(platform);
  PoolFree(chosen);
  return string;
}

EFI_STRING_ID HiiStringStore(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, const CHAR16 *String,
                             const CHAR8 *SupportedLanguages) {
  DEBUG_ASSERT(String != nullptr);

  CHAR8 *languages = SupportedLanguages != nullptr
                         ? static_cast<CHAR8 *>(PoolAllocCopy(AsciiStrSize(SupportedLanguages), SupportedLanguages))
                         : HiiLanguagesOf(HiiHandle);
  if (languages == nullptr) return 0;

  // Entries are cut in place at their ';'.
  bool used = false;
  EFI_STATUS status = EFI_SUCCESS;
  for (CHAR8 *entry = languages; *entry != '\0' && !EFI_ERROR(status);) {
    CHAR8 *next = entry;
    while (*next != '\0' && *next != ';') ++next;
    if (*next == ';') *next++ = '\0';

    const bool skipped = SupportedLanguages == nullptr &&
                         AsciiStrCompareN(entry, kFirmwareLanguagePrefix, kFirmwareLanguagePrefixLength) == 0;
    if (!skipped) {
      // The first NewString picks the identifier that every further language then shares.
      status = StringId != 0
                   ? HiiStringApi->SetString(HiiStringApi, HiiHandle, StringId, entry, String, nullptr)
                   : HiiStringApi->NewString(HiiStringApi, HiiHandle, &StringId, entry, nullptr, String, nullptr);
      used = true;
    }
    entry = next;
  }

  PoolFree(languages);
  return (EFI_ERROR(status) || !used) ? 0 : StringId;
}
