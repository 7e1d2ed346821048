// Installing a driver's binding and names on its handle.
#pragma once

#include <uefi/Uefi.h>

// Sets the binding's image handle and driver binding handle, then installs the binding and
// whichever of the two component-name protocols is given on DriverBindingHandle in one call.
EFI_STATUS DriverModelInstall(EFI_HANDLE ImageHandle, EFI_DRIVER_BINDING_PROTOCOL *DriverBinding,
                              EFI_HANDLE DriverBindingHandle, EFI_COMPONENT_NAME_PROTOCOL *ComponentName,
                              EFI_COMPONENT_NAME2_PROTOCOL *ComponentName2);
