// Our text of the loaded image's device path, and of its file path, beside the firmware's own
// conversion where it offers one. The texts are printed on their own lines (a console print
// holds at most 320 characters), then one comparison line each.
#include "lib/base/Base.h"
#include "lib/devicepath/DevicePath.h"
#include "lib/print/Print.h"
#include "tests/efi/SmokeChecks.h"

namespace {

EFI_STATUS GetProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface) {
  *Interface = nullptr;
  return gBS->OpenProtocol(Handle, Protocol, Interface, gImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
}

// The image's whole device path: the loaded-image device path when the firmware installs
// one, else the device handle's path followed by the file path (then *Owned says the result
// is pool memory of ours).
EFI_DEVICE_PATH_PROTOCOL *ImageDevicePath(const EFI_LOADED_IMAGE_PROTOCOL *Image, bool *Owned) {
  *Owned = false;
  VOID *path = nullptr;
  if (!EFI_ERROR(GetProtocol(gImageHandle, &gEfiLoadedImageDevicePathProtocolGuid, &path)) && path != nullptr) {
    ConsolePrint(u"SMOKE: image path from the loaded-image device path\n");
    return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(path);
  }
  VOID *device = nullptr;
  if (Image->DeviceHandle == nullptr || EFI_ERROR(GetProtocol(Image->DeviceHandle, &gEfiDevicePathProtocolGuid, &device)))
    return nullptr;
  ConsolePrint(u"SMOKE: image path from the device handle and the file path\n");
  *Owned = true;
  return DevicePathAppend(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(device), Image->FilePath);
}

// Prints both texts of Path and the comparison; false when we could not make our text.
bool CompareTexts(const CHAR16 *What, const EFI_DEVICE_PATH_PROTOCOL *Path, const EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *Firmware) {
  CHAR16 *ours = DevicePathToText(Path, FALSE, FALSE);
  const bool made = ours != nullptr;
  ConsolePrint(u"SMOKE: %s ours:     %s\n", What, ours);
  if (Firmware == nullptr) {
    ConsolePrint(u"SMOKE: %s: device path text: the firmware has no conversion\n", What);
  } else {
    CHAR16 *theirs = Firmware->ConvertDevicePathToText(Path, FALSE, FALSE);
    ConsolePrint(u"SMOKE: %s firmware: %s\n", What, theirs);
    const bool match = made && theirs != nullptr && StrCompare(ours, theirs) == 0;
    ConsolePrint(match ? u"SMOKE: %s: device path text: match\n" : u"SMOKE: %s: device path text: differ\n", What);
    if (theirs != nullptr) gBS->FreePool(theirs);
  }
  PoolFree(ours);
  return made;
}

}  // namespace

bool SmokeDevicePathChecks() {
  VOID *loaded = nullptr;
  if (EFI_ERROR(GetProtocol(gImageHandle, &gEfiLoadedImageProtocolGuid, &loaded)) || loaded == nullptr) {
    ConsolePrint(u"SMOKE: device path FAIL: no loaded-image protocol\n");
    return false;
  }
  const auto *image = static_cast<const EFI_LOADED_IMAGE_PROTOCOL *>(loaded);

  VOID *firmware = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiDevicePathToTextProtocolGuid, nullptr, &firmware))) firmware = nullptr;
  const auto *toText = static_cast<const EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *>(firmware);

  bool owned = false;
  EFI_DEVICE_PATH_PROTOCOL *path = ImageDevicePath(image, &owned);
  if (path == nullptr) {
    ConsolePrint(u"SMOKE: device path FAIL: the image has no device path\n");
    return false;
  }
  bool ok = CompareTexts(u"image path", path, toText);
  ok = CompareTexts(u"file path", image->FilePath, toText) && ok;
  if (owned) PoolFree(path);
  return ok;
}
