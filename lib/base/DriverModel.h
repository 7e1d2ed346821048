// Installing a driver's binding and names on its handle.
#pragma once

#include <uefi/Uefi.h>

#include "lib/base/Globals.h"

// Sets the binding's image handle and driver binding handle, then installs the binding and
// whichever of the two component-name protocols is given on DriverBindingHandle in one call.
EFI_STATUS DriverModelInstall(EFI_HANDLE ImageHandle, EFI_DRIVER_BINDING_PROTOCOL *DriverBinding,
                              EFI_HANDLE DriverBindingHandle, EFI_COMPONENT_NAME_PROTOCOL *ComponentName,
                              EFI_COMPONENT_NAME2_PROTOCOL *ComponentName2);

// What every driver image does first at its entry. On real firmware each image has its own
// copy of the firmware globals and starts with none. In the host build the drivers share one
// copy with the code that loads them, so a driver keeps its image handle in its own records
// and leaves the globals alone when they already describe this firmware.
inline void DriverGlobalsInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  if (gST != SystemTable || gBS == nullptr) UefiGlobalsInit(ImageHandle, SystemTable);
}

// Points the image's unload routine at Unload.
inline EFI_STATUS DriverSetUnload(EFI_HANDLE ImageHandle, EFI_IMAGE_UNLOAD Unload) {
  EFI_LOADED_IMAGE_PROTOCOL *image = nullptr;
  EFI_STATUS status = gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&image));
  if (EFI_ERROR(status)) return status;
  image->Unload = Unload;
  return EFI_SUCCESS;
}
