// Package lists as the host HII database keeps them: every package's bytes, and each string
// package decoded into its language and strings.
#pragma once

#include <uefi/Uefi.h>
#include <uefi/protocol/HiiPackage.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace host {

struct HiiStringPackage {
  std::string language;
  EFI_STRING_ID languageName = 0;
  std::map<EFI_STRING_ID, std::u16string> strings;
  // The highest identifier the package gives out, with or without a string.
  EFI_STRING_ID lastId = 0;
};

struct HiiPackage {
  UINT8 type = 0;
  std::vector<uint8_t> bytes;  // the whole package, header included
};

struct HiiPackageList {
  EFI_GUID guid{};
  EFI_HANDLE driverHandle = nullptr;
  // Every package except the end package, in list order (string packages too, as registered).
  std::vector<HiiPackage> packages;
  // The string packages, decoded, in list order; strings added later live only here.
  std::vector<HiiStringPackage> stringPackages;

  // The highest identifier of any language.
  EFI_STRING_ID LastStringId() const;
  // The string package of Language (compared without regard to case), or null.
  HiiStringPackage *FindLanguage(const char *language);
  // The languages, ';'-separated.
  std::string Languages() const;
};

// Parses the package list at Header; its PackageLength bounds every read. Fails with
// EFI_INVALID_PARAMETER on any malformed package or string block, a missing end package, or
// bytes after it.
EFI_STATUS HiiPackageListParse(const EFI_HII_PACKAGE_LIST_HEADER *header, HiiPackageList *list);

// Decodes one string package (Length bytes, header included) into Package.
EFI_STATUS HiiStringPackageParse(const uint8_t *bytes, size_t length, HiiStringPackage *package);

}  // namespace host
