// The string protocol of the host HII services, over the decoded string packages.
#include <cstring>

#include "platform/host/hii/HiiServices.h"

namespace host {

namespace {

// Reads up to the first zero character, so the text must be terminated and not null; the callers
// check for null first.
std::u16string Copy(const CHAR16 *text) { return std::u16string(text); }

// Copies Text and its terminator into a caller's buffer of *Size bytes, or reports the size
// needed.
EFI_STATUS Deliver(const void *text, UINTN bytes, void *buffer, UINTN *size) {
  // The room is saved first because *size is overwritten with the size needed in both outcomes. A
  // null buffer never reaches the copy: callers accept one only with a size of 0, and the
  // terminator alone makes bytes larger than that.
  const UINTN room = *size;
  *size = bytes;
  if (room < bytes) return EFI_BUFFER_TOO_SMALL;
  std::memcpy(buffer, text, bytes);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI HiiServices::NewString(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                         EFI_STRING_ID *StringId, const CHAR8 *Language, const CHAR16 *LanguageName,
                                         const CHAR16 *String, const EFI_FONT_INFO *StringFontInfo) {
  // LanguageName may be null, and the font information is ignored.
  if (This == nullptr || StringId == nullptr || Language == nullptr || String == nullptr || *Language == '\0')
    return EFI_INVALID_PARAMETER;
  HiiPackageList *list = From(This).Find(PackageList);
  if (list == nullptr) return EFI_NOT_FOUND;

  // A new identifier is new in every language of the list; a language the list lacks gets a
  // package of its own, with its name as a string when one is given.
  const unsigned needed = LanguageName != nullptr && list->FindLanguage(Language) == nullptr ? 2 : 1;
  // Checked before the list changes, so a refusal leaves no half-made package behind. The sum is
  // taken in unsigned, where it cannot wrap at 16 bits: with 0xFFFE as the last identifier, one
  // more gives 0xFFFF and fits, while two give 0x10000 and are refused.
  if (unsigned(list->LastStringId()) + needed > 0xFFFF) return EFI_OUT_OF_RESOURCES;
  HiiStringPackage *package = list->FindLanguage(Language);
  if (package == nullptr) {
    // push_back may move the packages, so HiiStringPackage pointers taken earlier are invalid
    // after it; the new one is fetched from the back.
    list->stringPackages.push_back(HiiStringPackage{Language, 0, {}, 0});
    package = &list->stringPackages.back();
    if (LanguageName != nullptr) {
      package->languageName = EFI_STRING_ID(list->LastStringId() + 1);
      package->strings[package->languageName] = Copy(LanguageName);
      package->lastId = package->languageName;
    }
  }
  // The last identifier is asked for again because the language name may just have taken one. In a
  // list that ends at 7, a new language with a name gets 8 for the name and 9 for the string.
  const EFI_STRING_ID id = EFI_STRING_ID(list->LastStringId() + 1);
  package->strings[id] = Copy(String);
  package->lastId = id;
  *StringId = id;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HiiServices::GetString(const EFI_HII_STRING_PROTOCOL *This, const CHAR8 *Language,
                                         EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId, EFI_STRING String,
                                         UINTN *StringSize, EFI_FONT_INFO **StringFontInfo) {
  if (This == nullptr || Language == nullptr || StringSize == nullptr) return EFI_INVALID_PARAMETER;
  if (String == nullptr && *StringSize != 0) return EFI_INVALID_PARAMETER;
  HiiPackageList *list = From(This).Find(PackageList);
  // Identifier 0 never names a string.
  if (list == nullptr || StringId == 0) return EFI_NOT_FOUND;

  const std::u16string *text = nullptr;
  if (HiiStringPackage *package = list->FindLanguage(Language); package != nullptr) {
    auto found = package->strings.find(StringId);
    if (found != package->strings.end()) text = &found->second;
  }
  // A null text means that the language is missing from the list or that its package has no such
  // string; the other packages decide which error the caller gets.
  if (text == nullptr) {
    // Available in another language, or not at all.
    for (const HiiStringPackage &other : list->stringPackages)
      if (other.strings.count(StringId) != 0) return EFI_INVALID_LANGUAGE;
    return EFI_NOT_FOUND;
  }
  // No font information is kept, so null is reported, even when the buffer then proves too small.
  if (StringFontInfo != nullptr) *StringFontInfo = nullptr;
  return Deliver(text->c_str(), (text->size() + 1) * sizeof(CHAR16), String, StringSize);
}

EFI_STATUS EFIAPI HiiServices::SetString(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                         EFI_STRING_ID StringId, const CHAR8 *Language, const CHAR16 *String,
                                         const EFI_FONT_INFO *StringFontInfo) {
  if (This == nullptr || Language == nullptr || String == nullptr) return EFI_INVALID_PARAMETER;
  HiiPackageList *list = From(This).Find(PackageList);
  if (list == nullptr) return EFI_NOT_FOUND;
  // Any identifier the list has given out may be set in any of its languages.
  HiiStringPackage *package = list->FindLanguage(Language);
  // SetString creates neither languages nor new identifiers; those come from NewString. Within
  // that limit it may fill an identifier this language had no string for.
  if (package == nullptr || StringId == 0 || StringId > list->LastStringId()) return EFI_NOT_FOUND;
  package->strings[StringId] = Copy(String);
  // This raises only the package's own mark. The identifier is at most the list's last one, so the
  // next identifier NewString gives out does not change.
  if (StringId > package->lastId) package->lastId = StringId;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HiiServices::GetLanguages(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                            CHAR8 *Languages, UINTN *LanguagesSize) {
  if (This == nullptr || LanguagesSize == nullptr) return EFI_INVALID_PARAMETER;
  if (Languages == nullptr && *LanguagesSize != 0) return EFI_INVALID_PARAMETER;
  HiiPackageList *list = From(This).Find(PackageList);
  if (list == nullptr) return EFI_NOT_FOUND;
  // The local string has to outlive the copy made by Deliver. The size includes the terminator, so
  // "en;fr" needs 6 bytes.
  const std::string languages = list->Languages();
  return Deliver(languages.c_str(), languages.size() + 1, Languages, LanguagesSize);
}

EFI_STATUS EFIAPI HiiServices::GetSecondaryLanguages(const EFI_HII_STRING_PROTOCOL *This,
                                                     EFI_HII_HANDLE PackageList, const CHAR8 *PrimaryLanguage,
                                                     CHAR8 *SecondaryLanguages, UINTN *SecondaryLanguagesSize) {
  return EFI_UNSUPPORTED;
}

}  // namespace host
