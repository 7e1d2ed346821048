// EFI_UNICODE_COLLATION2_PROTOCOL of the host firmware, language "en", on a handle of its
// own. Case folding covers ASCII and the Latin-1 letters; FAT names use the Latin-1 code
// page, and characters a FAT name cannot hold become '_'.
#pragma once

#include <uefi/Uefi.h>
#include <uefi/protocol/UnicodeCollation.h>

#include "platform/host/Firmware.h"

namespace host {

class UnicodeCollation {
 public:
  explicit UnicodeCollation(Firmware &firmware = Firmware::Current());
  ~UnicodeCollation();
  UnicodeCollation(const UnicodeCollation &) = delete;
  UnicodeCollation &operator=(const UnicodeCollation &) = delete;

  EFI_UNICODE_COLLATION2_PROTOCOL *Protocol() { return &protocol_; }
  EFI_HANDLE Handle() const { return handle_; }

  static CHAR16 ToUpper(CHAR16 c);
  static CHAR16 ToLower(CHAR16 c);

 private:
  static INTN EFIAPI StriColl(EFI_UNICODE_COLLATION_PROTOCOL *This, CHAR16 *S1, CHAR16 *S2);
  static BOOLEAN EFIAPI MetaiMatch(EFI_UNICODE_COLLATION_PROTOCOL *This, CHAR16 *String, CHAR16 *Pattern);
  static VOID EFIAPI StrLwr(EFI_UNICODE_COLLATION_PROTOCOL *This, CHAR16 *Str);
  static VOID EFIAPI StrUpr(EFI_UNICODE_COLLATION_PROTOCOL *This, CHAR16 *Str);
  static VOID EFIAPI FatToStr(EFI_UNICODE_COLLATION_PROTOCOL *This, UINTN FatSize, CHAR8 *Fat, CHAR16 *String);
  static BOOLEAN EFIAPI StrToFat(EFI_UNICODE_COLLATION_PROTOCOL *This, CHAR16 *String, UINTN FatSize, CHAR8 *Fat);

  Firmware &firmware_;
  EFI_HANDLE handle_ = nullptr;
  EFI_UNICODE_COLLATION2_PROTOCOL protocol_{};
  char languages_[3] = "en";
};

}  // namespace host
