// The entry of image loading: connect along the path, then the first willing source reads the
// file. Also the page rule the sources share and the node helpers they use.
#include "lib/base/Base.h"
#include "lib/devicepath/DevicePath.h"
#include "loader/BdsBootImage.h"
#include "loader/BdsFilePath.h"
#include "loader/BdsTftp.h"

const IMAGE_SOURCE ImageSources[] = {
    {FileSystemSourceSupported, FileSystemSourceLoad},
    {FirmwareVolumeSourceSupported, FirmwareVolumeSourceLoad},
    {MemoryRangeSourceSupported, MemoryRangeSourceLoad},
    {NetworkBootFileSourceSupported, NetworkBootFileSourceLoad},
    {TftpSourceSupported, TftpSourceLoad},
    {BootImageSourceSupported, BootImageSourceLoad},
};
const UINTN ImageSourceCount = sizeof(ImageSources) / sizeof(ImageSources[0]);

EFI_STATUS ImageLoadFromDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_ALLOCATE_TYPE AllocationType,
                                   EFI_PHYSICAL_ADDRESS *ImageAddress, UINTN *ImageSize) {
  if (DevicePath == nullptr || ImageAddress == nullptr) return EFI_INVALID_PARAMETER;
  // The path comes from a command line or a boot option: every walk below relies on it
  // ending properly.
  if (!DevicePathIsValid(DevicePath, 0)) return EFI_INVALID_PARAMETER;

  // The connection may expand a short form into a path of its own; the caller's stays as it is.
  const EFI_DEVICE_PATH_PROTOCOL *path = DevicePath;
  EFI_HANDLE handle = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL *remaining = nullptr;
  EFI_STATUS status = DevicePathConnect(&path, &handle, &remaining);
  if (!EFI_ERROR(status)) {
    status = EFI_UNSUPPORTED;
    for (UINTN i = 0; i < ImageSourceCount; ++i) {
      if (!ImageSources[i].Supported(path, handle, remaining)) continue;
      status = ImageSources[i].Load(&path, handle, remaining, AllocationType, ImageAddress, ImageSize);
      break;
    }
  }
  if (path != DevicePath) PoolFree(const_cast<EFI_DEVICE_PATH_PROTOCOL *>(path));
  return status;
}

EFI_STATUS ImagePagesAllocate(EFI_ALLOCATE_TYPE AllocationType, UINTN Size, EFI_PHYSICAL_ADDRESS *ImageAddress) {
  const UINTN pages = EFI_SIZE_TO_PAGES(Size);
  EFI_PHYSICAL_ADDRESS address = *ImageAddress;
  EFI_STATUS status = gBS->AllocatePages(AllocationType, EfiBootServicesCode, pages, &address);
  // Only a lack of room at the wanted place falls back; any other answer is the caller's to see.
  if (status == EFI_OUT_OF_RESOURCES && AllocationType != AllocateAnyPages)
    status = gBS->AllocatePages(AllocateAnyPages, EfiBootServicesCode, pages, &address);
  if (!EFI_ERROR(status)) *ImageAddress = address;
  return status;
}

VOID ImagePagesFree(EFI_PHYSICAL_ADDRESS ImageAddress, UINTN Size) {
  gBS->FreePages(ImageAddress, EFI_SIZE_TO_PAGES(Size));
}

bool DevicePathNodeIs(const EFI_DEVICE_PATH_PROTOCOL *Node, UINT8 Type, UINT8 SubType, UINTN MinimumLength) {
  return Node != nullptr && DevicePathNodeType(Node) == Type && DevicePathNodeSubType(Node) == SubType &&
         DevicePathNodeLength(Node) >= MinimumLength;
}

CHAR16 *FilePathNodeName(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  const UINTN bytes = DevicePathNodeLength(Node) - sizeof(EFI_DEVICE_PATH_PROTOCOL);
  const UINTN characters = bytes / sizeof(CHAR16);
  auto *name = static_cast<CHAR16 *>(PoolAlloc((characters + 1) * sizeof(CHAR16)));
  if (name == nullptr) return nullptr;
  // Node data carries no alignment: each character is read byte by byte.
  const UINT8 *data = DevicePathNodeData(Node);
  UINTN i = 0;
  for (; i < characters; ++i) {
    name[i] = CHAR16(ReadUnaligned16(data + i * sizeof(CHAR16)));
    if (name[i] == 0) break;
  }
  name[i] = 0;
  return name;
}
