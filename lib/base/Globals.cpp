/*
 * Holds the image's firmware table pointers and searches the configuration tables through them.
 * UefiGlobalsInit must run before ConfigTableLookup, which dereferences gST.
 */
#include "lib/base/Globals.h"

#include "lib/base/Debug.h"

EFI_HANDLE gImageHandle = nullptr;
EFI_SYSTEM_TABLE *gST = nullptr;
EFI_BOOT_SERVICES *gBS = nullptr;
EFI_RUNTIME_SERVICES *gRT = nullptr;

void UefiGlobalsInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  DEBUG_ASSERT(ImageHandle != nullptr);
  DEBUG_ASSERT(SystemTable != nullptr);
  gImageHandle = ImageHandle;
  gST = SystemTable;
  gBS = SystemTable->BootServices;
  gRT = SystemTable->RuntimeServices;
}

EFI_STATUS ConfigTableLookup(const EFI_GUID *Guid, VOID **Table) {
  DEBUG_ASSERT(Guid != nullptr && Table != nullptr);
  *Table = nullptr;
  // Linear scan in table order: the first entry with an equal GUID wins, and without one *Table
  // stays null.
  for (UINTN i = 0; i < gST->NumberOfTableEntries; ++i) {
    if (gST->ConfigurationTable[i].VendorGuid == *Guid) {
      *Table = gST->ConfigurationTable[i].VendorTable;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}
