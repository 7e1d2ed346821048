// The file-system source: a file-path node on a handle that carries a simple file system.
#include <uefi/protocol/DevicePathNodes.h>
#include <uefi/protocol/SimpleFileSystem.h>

#include "lib/base/Base.h"
#include "lib/devicepath/DevicePath.h"
#include "loader/BdsFilePath.h"

namespace {

// The file's size from its information record.
EFI_STATUS FileSizeRead(EFI_FILE_PROTOCOL *File, UINT64 *FileSize) {
  UINTN size = 0;
  EFI_STATUS status = File->GetInfo(File, &gEfiFileInfoGuid, &size, nullptr);
  if (status != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(status) ? status : EFI_DEVICE_ERROR;
  // A record shorter than its fixed part would be read past its end.
  if (size < sizeof(EFI_FILE_INFO)) return EFI_DEVICE_ERROR;
  auto *info = static_cast<EFI_FILE_INFO *>(PoolAlloc(size));
  if (info == nullptr) return EFI_OUT_OF_RESOURCES;
  status = File->GetInfo(File, &gEfiFileInfoGuid, &size, info);
  if (!EFI_ERROR(status)) *FileSize = info->FileSize;
  PoolFree(info);
  return status;
}

// The whole file: a file system may hand out less than asked per read, never more.
EFI_STATUS FileReadAll(EFI_FILE_PROTOCOL *File, UINT8 *Buffer, UINT64 FileSize) {
  UINT64 done = 0;
  while (done < FileSize) {
    UINTN chunk = UINTN(FileSize - done);
    EFI_STATUS status = File->Read(File, &chunk, Buffer + done);
    if (EFI_ERROR(status)) return status;
    // The file ended before the size its record gave.
    if (chunk == 0 || chunk > FileSize - done) return EFI_END_OF_FILE;
    done += chunk;
  }
  return EFI_SUCCESS;
}

// Steps 2 to 4 on the opened volume.
EFI_STATUS FileLoad(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume, const EFI_DEVICE_PATH_PROTOCOL *FileNode,
                    EFI_ALLOCATE_TYPE AllocationType, EFI_PHYSICAL_ADDRESS *ImageAddress, UINTN *ImageSize) {
  CHAR16 *name = FilePathNodeName(FileNode);
  if (name == nullptr) return EFI_OUT_OF_RESOURCES;

  EFI_FILE_PROTOCOL *root = nullptr;
  EFI_FILE_PROTOCOL *file = nullptr;
  EFI_STATUS status = Volume->OpenVolume(Volume, &root);
  if (!EFI_ERROR(status)) {
    status = root->Open(root, &file, name, EFI_FILE_MODE_READ, 0);
    root->Close(root);
  }
  PoolFree(name);
  if (EFI_ERROR(status)) return status;

  UINT64 fileSize = 0;
  status = FileSizeRead(file, &fileSize);
  if (!EFI_ERROR(status)) {
    if (ImageSize != nullptr) *ImageSize = UINTN(fileSize);
    EFI_PHYSICAL_ADDRESS address = *ImageAddress;
    status = ImagePagesAllocate(AllocationType, UINTN(fileSize), &address);
    if (!EFI_ERROR(status)) {
      status = FileReadAll(file, reinterpret_cast<UINT8 *>(UINTN(address)), fileSize);
      // Pages of a failed read would be lost to the caller, who never learns their address.
      if (EFI_ERROR(status)) ImagePagesFree(address, UINTN(fileSize));
      else *ImageAddress = address;
    }
  }
  file->Close(file);
  return status;
}

}  // namespace

bool FileSystemSourceSupported(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_HANDLE Handle,
                               const EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  if (!DevicePathNodeIs(RemainingDevicePath, MEDIA_DEVICE_PATH, MEDIA_SUBTYPE_FILE_PATH, 0)) return false;
  VOID *interface = nullptr;
  return Handle != nullptr && !EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiSimpleFileSystemProtocolGuid, &interface));
}

EFI_STATUS FileSystemSourceLoad(const EFI_DEVICE_PATH_PROTOCOL **DevicePath, EFI_HANDLE Handle,
                                const EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath, EFI_ALLOCATE_TYPE AllocationType,
                                EFI_PHYSICAL_ADDRESS *ImageAddress, UINTN *ImageSize) {
  VOID *interface = nullptr;
  EFI_STATUS status = gBS->OpenProtocol(Handle, &gEfiSimpleFileSystemProtocolGuid, &interface, gImageHandle, Handle,
                                        EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(status)) return status;
  status = FileLoad(static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(interface), RemainingDevicePath, AllocationType,
                    ImageAddress, ImageSize);
  gBS->CloseProtocol(Handle, &gEfiSimpleFileSystemProtocolGuid, gImageHandle, Handle);
  return status;
}
