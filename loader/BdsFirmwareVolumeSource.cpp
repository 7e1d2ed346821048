// The firmware-volume source: a firmware-file node names a file by GUID in whichever volume
// holds it. The file's PE32 section is the image when it has one, the whole file otherwise.
#include <uefi/protocol/DevicePathNodes.h>
#include <uefi/protocol/FirmwareVolume2.h>

#include "lib/base/Base.h"
#include "lib/devicepath/DevicePath.h"
#include "loader/BdsFilePath.h"

namespace {

// Step 1: the PE32 section, copied out of the volume's pool buffer.
EFI_STATUS SectionLoad(const EFI_FIRMWARE_VOLUME2_PROTOCOL *Volume, const EFI_GUID *Name,
                       EFI_ALLOCATE_TYPE AllocationType, EFI_PHYSICAL_ADDRESS *ImageAddress, UINTN *ImageSize,
                       bool *Found) {
  VOID *section = nullptr;
  UINTN size = 0;
  UINT32 authentication = 0;
  EFI_STATUS status = Volume->ReadSection(Volume, Name, EFI_SECTION_PE32, 0, &section, &size, &authentication);
  *Found = !EFI_ERROR(status);
  if (EFI_ERROR(status)) return status;
  EFI_PHYSICAL_ADDRESS address = *ImageAddress;
  status = ImagePagesAllocate(AllocationType, size, &address);
  if (!EFI_ERROR(status)) {
    CopyMem(reinterpret_cast<VOID *>(UINTN(address)), section, size);
    *ImageAddress = address;
    if (ImageSize != nullptr) *ImageSize = size;
  }
  // The volume's buffer goes back whether or not the copy could be made.
  PoolFree(section);
  return status;
}

// Step 2: the whole file, read straight into the pages.
EFI_STATUS WholeFileLoad(const EFI_FIRMWARE_VOLUME2_PROTOCOL *Volume, const EFI_GUID *Name,
                         EFI_ALLOCATE_TYPE AllocationType, EFI_PHYSICAL_ADDRESS *ImageAddress, UINTN *ImageSize) {
  UINTN size = 0;
  EFI_FV_FILETYPE type = 0;
  EFI_FV_FILE_ATTRIBUTES attributes = 0;
  UINT32 authentication = 0;
  EFI_STATUS status = Volume->ReadFile(Volume, Name, nullptr, &size, &type, &attributes, &authentication);
  if (EFI_ERROR(status)) return status;
  EFI_PHYSICAL_ADDRESS address = *ImageAddress;
  status = ImagePagesAllocate(AllocationType, size, &address);
  if (EFI_ERROR(status)) return status;
  VOID *buffer = reinterpret_cast<VOID *>(UINTN(address));
  UINTN read = size;
  status = Volume->ReadFile(Volume, Name, &buffer, &read, &type, &attributes, &authentication);
  // A file that grew since its size was asked arrives cut (a warning): that is no image.
  if (status == EFI_SUCCESS && read > size) status = EFI_DEVICE_ERROR;
  if (status != EFI_SUCCESS) {
    ImagePagesFree(address, size);
    return EFI_ERROR(status) ? status : EFI_BUFFER_TOO_SMALL;
  }
  *ImageAddress = address;
  if (ImageSize != nullptr) *ImageSize = read;
  return EFI_SUCCESS;
}

}  // namespace

bool FirmwareVolumeSourceSupported(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_HANDLE Handle,
                                   const EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  return DevicePathNodeIs(RemainingDevicePath, MEDIA_DEVICE_PATH, MEDIA_SUBTYPE_FV_FILE, sizeof(DEVICE_NODE_FV_FILE));
}

EFI_STATUS FirmwareVolumeSourceLoad(const EFI_DEVICE_PATH_PROTOCOL **DevicePath, EFI_HANDLE Handle,
                                    const EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath,
                                    EFI_ALLOCATE_TYPE AllocationType, EFI_PHYSICAL_ADDRESS *ImageAddress,
                                    UINTN *ImageSize) {
  // The node's GUID carries no alignment inside the path.
  EFI_GUID name;
  CopyMem(&name, DevicePathNodeData(RemainingDevicePath), sizeof(name));

  UINTN count = 0;
  EFI_HANDLE *volumes = nullptr;
  EFI_STATUS status = gBS->LocateHandleBuffer(ByProtocol, &gEfiFirmwareVolume2ProtocolGuid, nullptr, &count, &volumes);
  if (EFI_ERROR(status)) return status;

  // Every volume is asked in turn; the connected handle plays no part.
  status = EFI_NOT_FOUND;
  for (UINTN i = 0; i < count; ++i) {
    VOID *interface = nullptr;
    status = gBS->HandleProtocol(volumes[i], &gEfiFirmwareVolume2ProtocolGuid, &interface);
    if (EFI_ERROR(status)) continue;
    const auto *volume = static_cast<const EFI_FIRMWARE_VOLUME2_PROTOCOL *>(interface);
    bool found = false;
    status = SectionLoad(volume, &name, AllocationType, ImageAddress, ImageSize, &found);
    if (!found) status = WholeFileLoad(volume, &name, AllocationType, ImageAddress, ImageSize);
    if (!EFI_ERROR(status)) break;
  }
  PoolFree(volumes);
  return status;
}
