// What every driver of ours does first at its entry.
#pragma once

#include <uefi/Uefi.h>

#include "lib/base/Globals.h"

// On real firmware each image has its own copy of the firmware globals and starts with none.
// In the host build the drivers share one copy with the code that loads them, so a driver
// keeps its image handle in its own records and leaves the globals alone when they already
// describe this firmware.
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
