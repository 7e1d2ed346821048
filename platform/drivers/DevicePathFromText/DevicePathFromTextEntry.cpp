// The image entry of DevicePathFromText.efi, a boot-service driver that stays resident and
// offers the device-path-from-text protocol to the applications started after it.
#include "lib/base/Base.h"
#include "platform/drivers/DevicePathFromText/DevicePathFromText.h"

EFI_STATUS EFIAPI DevicePathFromTextDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  UefiGlobalsInit(ImageHandle, SystemTable);
  EFI_HANDLE handle = nullptr;
  return DevicePathFromTextInstall(&handle);
}
