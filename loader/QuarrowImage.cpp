// The entry point Quarrow.efi names: everything happens in QuarrowEntry (quarrow_lib), so the
// host tests run the same start-up.
#include "loader/Quarrow.h"

EFI_STATUS EFIAPI QuarrowEfiMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return QuarrowEntry(ImageHandle, SystemTable);
}
