// The memory-range source: a memory-mapped node names bytes already in memory (an image a
// previous stage left there); they are copied into pages of their own.
#include <uefi/protocol/DevicePathNodes.h>

#include "lib/base/Base.h"
#include "lib/devicepath/DevicePath.h"
#include "loader/BdsFilePath.h"

namespace {

bool IsMemoryMappedNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return DevicePathNodeIs(Node, HARDWARE_DEVICE_PATH, HW_SUBTYPE_MEMORY_MAPPED, sizeof(DEVICE_NODE_MEMORY_MAPPED));
}

}  // namespace

bool MemoryRangeSourceSupported(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_HANDLE Handle,
                                const EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  return IsMemoryMappedNode(DevicePath) || IsMemoryMappedNode(RemainingDevicePath);
}

EFI_STATUS MemoryRangeSourceLoad(const EFI_DEVICE_PATH_PROTOCOL **DevicePath, EFI_HANDLE Handle,
                                 const EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath,
                                 EFI_ALLOCATE_TYPE AllocationType, EFI_PHYSICAL_ADDRESS *ImageAddress,
                                 UINTN *ImageSize) {
  const EFI_DEVICE_PATH_PROTOCOL *node = IsMemoryMappedNode(RemainingDevicePath) ? RemainingDevicePath : *DevicePath;
  const UINT8 *bytes = reinterpret_cast<const UINT8 *>(node);
  const UINT64 start = ReadUnaligned64(bytes + offsetof(DEVICE_NODE_MEMORY_MAPPED, StartingAddress));
  const UINT64 end = ReadUnaligned64(bytes + offsetof(DEVICE_NODE_MEMORY_MAPPED, EndingAddress));
  // An end below the start would wrap into a size of almost the whole address space.
  if (end <= start) return EFI_INVALID_PARAMETER;
  const UINT64 size = end - start;

  EFI_PHYSICAL_ADDRESS address = *ImageAddress;
  EFI_STATUS status = ImagePagesAllocate(AllocationType, UINTN(size), &address);
  if (EFI_ERROR(status)) return status;
  CopyMem(reinterpret_cast<VOID *>(UINTN(address)), reinterpret_cast<const VOID *>(UINTN(start)), UINTN(size));
  *ImageAddress = address;
  if (ImageSize != nullptr) *ImageSize = UINTN(size);
  return EFI_SUCCESS;
}
