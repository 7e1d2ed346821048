// The image handle and firmware tables, kept in process-wide pointers set at image entry.
#pragma once

#include <uefi/Uefi.h>

extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;
extern EFI_RUNTIME_SERVICES *gRT;

// Records the image handle and the tables. Every entry point calls it first.
void UefiGlobalsInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// The table the system table lists under Guid, or EFI_NOT_FOUND.
EFI_STATUS ConfigTableLookup(const EFI_GUID *Guid, VOID **Table);
