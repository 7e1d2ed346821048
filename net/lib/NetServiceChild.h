// Creating and destroying children through a controller's service binding. The loader uses
// these too, so they depend on nothing but the firmware tables.
#pragma once

#include <uefi/Uefi.h>

// Fetches the service binding ServiceBindingGuid from Controller (agent Image) and calls its
// CreateChild(ChildHandle). The first failure is returned.
EFI_STATUS ServiceChildCreate(EFI_HANDLE Controller, EFI_HANDLE Image, const EFI_GUID *ServiceBindingGuid,
                              EFI_HANDLE *ChildHandle);
// The same with DestroyChild(ChildHandle).
EFI_STATUS ServiceChildDestroy(EFI_HANDLE Controller, EFI_HANDLE Image, const EFI_GUID *ServiceBindingGuid,
                               EFI_HANDLE ChildHandle);
