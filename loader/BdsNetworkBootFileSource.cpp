// The network-boot-file source: the whole path names a network controller whose load file
// hands out the boot file its PXE code fetches.
#include <uefi/protocol/LoadFile.h>
#include <uefi/protocol/PxeBaseCode.h>

#include "lib/base/Base.h"
#include "lib/devicepath/DevicePath.h"
#include "loader/BdsFilePath.h"

namespace {

// A load file keeps answering EFI_ALREADY_STARTED while someone else runs the base code.
// Stopping it is worth a few tries; a base code that will not stop must not hold the
// loader in a loop.
constexpr UINTN kMaxBaseCodeStops = 3;

// One round of the load: the size, the pages, the file.
EFI_STATUS BootFileLoad(EFI_LOAD_FILE_PROTOCOL *LoadFile, const EFI_DEVICE_PATH_PROTOCOL *FilePath,
                        EFI_ALLOCATE_TYPE AllocationType, EFI_PHYSICAL_ADDRESS *ImageAddress, UINTN *ImageSize) {
  auto *path = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(FilePath);  // only read
  UINTN size = 0;
  EFI_STATUS status = LoadFile->LoadFile(LoadFile, path, TRUE, &size, nullptr);
  // Success without a buffer would be a load that delivered nothing.
  if (status == EFI_SUCCESS) return EFI_DEVICE_ERROR;
  if (status != EFI_BUFFER_TOO_SMALL) return status;

  // No fallback here: the caller's placement is kept or the load fails.
  EFI_PHYSICAL_ADDRESS address = *ImageAddress;
  const UINTN pages = EFI_SIZE_TO_PAGES(size);
  status = gBS->AllocatePages(AllocationType, EfiBootServicesCode, pages, &address);
  if (EFI_ERROR(status)) return status;
  UINTN loaded = size;
  status = LoadFile->LoadFile(LoadFile, path, TRUE, &loaded, reinterpret_cast<VOID *>(UINTN(address)));
  // A file that grew between the two calls does not fit the pages.
  if (!EFI_ERROR(status) && loaded > size) status = EFI_BUFFER_TOO_SMALL;
  if (EFI_ERROR(status)) {
    gBS->FreePages(address, pages);
    return status;
  }
  *ImageAddress = address;
  if (ImageSize != nullptr) *ImageSize = loaded;
  return status;
}

}  // namespace

bool NetworkBootFileSourceSupported(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_HANDLE Handle,
                                    const EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  if (RemainingDevicePath == nullptr || !DevicePathIsEndEntire(RemainingDevicePath) || Handle == nullptr) return false;
  VOID *interface = nullptr;
  return !EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiPxeBaseCodeProtocolGuid, &interface));
}

EFI_STATUS NetworkBootFileSourceLoad(const EFI_DEVICE_PATH_PROTOCOL **DevicePath, EFI_HANDLE Handle,
                                     const EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath,
                                     EFI_ALLOCATE_TYPE AllocationType, EFI_PHYSICAL_ADDRESS *ImageAddress,
                                     UINTN *ImageSize) {
  for (UINTN stops = 0;; ++stops) {
    VOID *interface = nullptr;
    EFI_STATUS status = gBS->HandleProtocol(Handle, &gEfiLoadFileProtocolGuid, &interface);
    if (EFI_ERROR(status)) return status;
    status = BootFileLoad(static_cast<EFI_LOAD_FILE_PROTOCOL *>(interface), RemainingDevicePath, AllocationType,
                          ImageAddress, ImageSize);
    if (status != EFI_ALREADY_STARTED || stops == kMaxBaseCodeStops) return status;

    // The base code of this controller is busy with another user: stop it and start over.
    // Supported saw it on the handle, so this is the one the load file depends on.
    status = gBS->HandleProtocol(Handle, &gEfiPxeBaseCodeProtocolGuid, &interface);
    if (EFI_ERROR(status)) return status;
    auto *pxe = static_cast<EFI_PXE_BASE_CODE_PROTOCOL *>(interface);
    pxe->Stop(pxe);
  }
}
