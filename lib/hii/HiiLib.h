// HII helpers: registering package lists, reading and writing their strings, building and
// matching configuration-string headers, and reading the form browser's current data.
//
// Every helper reports failure by returning null, 0 or false; pool results belong to the
// caller. The string, database and routing services must have been located by
// HiiServicesLocate before any other helper runs.
#pragma once

#include <uefi/Uefi.h>
#include <uefi/protocol/FormBrowser.h>
#include <uefi/protocol/HiiConfigRouting.h>
#include <uefi/protocol/HiiDatabase.h>
#include <uefi/protocol/HiiFont.h>
#include <uefi/protocol/HiiImage.h>
#include <uefi/protocol/HiiString.h>

// Module state, filled by HiiServicesLocate and never released. The font and image services
// are optional and may stay null; the form browser is located on first use.
extern EFI_HII_STRING_PROTOCOL *HiiStringApi;
extern EFI_HII_DATABASE_PROTOCOL *HiiDatabaseApi;
extern EFI_HII_CONFIG_ROUTING_PROTOCOL *HiiRoutingApi;
extern EFI_HII_FONT_PROTOCOL *HiiFontApi;
extern EFI_HII_IMAGE_PROTOCOL *HiiImageApi;
extern EFI_FORM_BROWSER2_PROTOCOL *FormBrowserApi;

// Locates the string, database and routing services (asserted present), then the font and
// image services. Always EFI_SUCCESS.
EFI_STATUS HiiServicesLocate();
// The same for firmware that may lack HII (U-Boot has no routing service): EFI_NOT_FOUND when
// the string, database or routing service is missing, whose pointer is then null.
EFI_STATUS HiiServicesFind();

// ---- Package lists

// Registers one package list under PackageListGuid for DeviceHandle, made of the packages of
// every array in argument order. Each array is a build's compiled packages: a 32-bit
// little-endian total length (its own 4 bytes included), then HII packages. The list of
// arrays (const UINT8 *) ends with a null pointer. Null when there is nothing to register or
// the database refuses the list.
EFI_HII_HANDLE HiiPackagesRegister(const EFI_GUID *PackageListGuid, EFI_HANDLE DeviceHandle, ...);
VOID HiiPackagesUnregister(EFI_HII_HANDLE HiiHandle);

// ---- Strings

// The package list's languages, ";"-separated, as a pool ASCII string, or null.
CHAR8 *HiiLanguagesOf(EFI_HII_HANDLE HiiHandle);

// A pool copy of string StringId (not 0) in the best of Language (may be null), the
// "PlatformLang" variable and the package list's first language; null when none fits.
CHAR16 *HiiStringFetch(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, const CHAR8 *Language);

// Stores String under StringId in every language of SupportedLanguages, or, when that is
// null, of the package list except those beginning with "x-UEFI". A StringId of 0 makes a
// new string in the first language and uses its identifier for the rest. Returns the
// identifier used, 0 on any failure.
EFI_STRING_ID HiiStringStore(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, const CHAR16 *String,
                             const CHAR8 *SupportedLanguages);

// ---- Configuration strings

// "GUID=...&NAME=...&PATH=..." for Guid, Name and the device path installed on DriverHandle,
// every hex letter of a value in lower case, as a pool string. A null Guid or Name leaves its
// value empty, a null DriverHandle the path. Null when DriverHandle has no device path or
// memory runs out.
CHAR16 *HiiConfigHeaderBuild(const EFI_GUID *Guid, const CHAR16 *Name, EFI_HANDLE DriverHandle);

// Lowers 'A'-'F' inside every value (from '=' to the next '&') in place.
VOID HiiConfigValuesLowerCase(CHAR16 *ConfigString);

// True when both strings hold StartSearchString and, after it, StopSearchString, and the two
// sections from the start marker to the stop marker are equal.
bool HiiConfigSectionEqual(const CHAR16 *FirstString, const CHAR16 *SecondString, const CHAR16 *StartSearchString,
                           const CHAR16 *StopSearchString);

// True when ConfigHdr names Guid (when given) and Name (when given). The path is ignored;
// the comparison is exact.
bool HiiConfigHeaderMatches(const CHAR16 *ConfigHdr, const EFI_GUID *Guid, const CHAR16 *Name);

// ---- Form browser

// With Results null: the browser's current data of the store (VariableGuid, VariableName) as
// a pool string ("OFFSET=..&WIDTH=..&VALUE=.."). With Results given: hands it to the browser
// and returns Results itself. Null on failure.
CHAR16 *HiiBrowserExchange(const EFI_GUID *VariableGuid, const CHAR16 *VariableName, CHAR16 *Results);

// Reads the browser's current data of the store into Block (BlockSize bytes).
bool HiiBrowserDataFetch(const EFI_GUID *VariableGuid, const CHAR16 *VariableName, UINTN BlockSize, UINT8 *Block);
