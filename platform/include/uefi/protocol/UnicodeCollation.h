// Case-insensitive comparison and pattern matching of UTF-16 strings, and conversion between
// them and 8-bit FAT file names, in the languages the instance supports. Version 2 names its
// languages by RFC 4646 tags ("en"); version 1 by ISO 639-2 codes ("eng").
#pragma once

#include <uefi/Types.h>

inline constexpr EFI_GUID gEfiUnicodeCollationProtocolGuid = {
    0x1d85cd7f, 0xf43d, 0x11d2, {0x9a, 0x0c, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
inline constexpr EFI_GUID gEfiUnicodeCollation2ProtocolGuid = {
    0xa4c751fc, 0x23ae, 0x4c3e, {0x92, 0xe9, 0x49, 0x64, 0xcf, 0x63, 0xf3, 0x49}};

struct EFI_UNICODE_COLLATION_PROTOCOL;

// <0, 0 or >0 as S1 sorts before, equal to or after S2, ignoring case.
typedef INTN(EFIAPI *EFI_UNICODE_COLLATION_STRICOLL)(EFI_UNICODE_COLLATION_PROTOCOL *This, CHAR16 *S1, CHAR16 *S2);
// Pattern: '*' any run, '?' one character, "[a-z]" one of a set; the rest matches ignoring case.
typedef BOOLEAN(EFIAPI *EFI_UNICODE_COLLATION_METAIMATCH)(EFI_UNICODE_COLLATION_PROTOCOL *This, CHAR16 *String,
                                                          CHAR16 *Pattern);
typedef VOID(EFIAPI *EFI_UNICODE_COLLATION_STRLWR)(EFI_UNICODE_COLLATION_PROTOCOL *This, CHAR16 *Str);
typedef VOID(EFIAPI *EFI_UNICODE_COLLATION_STRUPR)(EFI_UNICODE_COLLATION_PROTOCOL *This, CHAR16 *Str);
// At most FatSize bytes of Fat, up to a NUL, into String (which holds FatSize + 1 characters).
typedef VOID(EFIAPI *EFI_UNICODE_COLLATION_FATTOSTR)(EFI_UNICODE_COLLATION_PROTOCOL *This, UINTN FatSize, CHAR8 *Fat,
                                                     CHAR16 *String);
// Upper-cased into at most FatSize bytes of Fat; true when a character had to be replaced.
typedef BOOLEAN(EFIAPI *EFI_UNICODE_COLLATION_STRTOFAT)(EFI_UNICODE_COLLATION_PROTOCOL *This, CHAR16 *String,
                                                        UINTN FatSize, CHAR8 *Fat);

struct EFI_UNICODE_COLLATION_PROTOCOL {
  EFI_UNICODE_COLLATION_STRICOLL StriColl;
  EFI_UNICODE_COLLATION_METAIMATCH MetaiMatch;
  EFI_UNICODE_COLLATION_STRLWR StrLwr;
  EFI_UNICODE_COLLATION_STRUPR StrUpr;
  EFI_UNICODE_COLLATION_FATTOSTR FatToStr;
  EFI_UNICODE_COLLATION_STRTOFAT StrToFat;
  CHAR8 *SupportedLanguages;
};
static_assert(sizeof(EFI_UNICODE_COLLATION_PROTOCOL) == 56);
static_assert(offsetof(EFI_UNICODE_COLLATION_PROTOCOL, FatToStr) == 32);
static_assert(offsetof(EFI_UNICODE_COLLATION_PROTOCOL, SupportedLanguages) == 48);

// Both versions share the table; only the GUID and the form of SupportedLanguages differ.
using EFI_UNICODE_COLLATION2_PROTOCOL = EFI_UNICODE_COLLATION_PROTOCOL;
