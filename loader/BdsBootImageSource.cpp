// The boot-image source: a relative-offset-range node on a partition that holds an Android
// boot image. The whole partition is read, then its kernel placed and its device tree
// published.
#include <uefi/guid/DeviceTree.h>
#include <uefi/protocol/BlockIo.h>
#include <uefi/protocol/DevicePathNodes.h>

#include "lib/base/Base.h"
#include "lib/devicepath/DevicePath.h"
#include "loader/BdsBootImage.h"
#include "loader/BdsBootOption.h"
#include "loader/BdsFilePath.h"

namespace {

// Boot option numbers are 16-bit: the search ends at the last one even if every one exists.
constexpr UINTN kBootOptionNumbers = 0x10000;

bool IsOffsetRangeNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return DevicePathNodeIs(Node, MEDIA_DEVICE_PATH, MEDIA_SUBTYPE_RELATIVE_OFFSET_RANGE,
                          sizeof(DEVICE_NODE_RELATIVE_OFFSET_RANGE));
}

// Step 1: the partition size, in blocks, of the hard-drive node just before the first
// relative-offset-range node past the path's first node.
EFI_STATUS PartitionBlocks(const EFI_DEVICE_PATH_PROTOCOL *Path, UINT64 *Blocks) {
  if (DevicePathIsEnd(Path)) return EFI_INVALID_PARAMETER;
  const EFI_DEVICE_PATH_PROTOCOL *previous = Path;
  for (const EFI_DEVICE_PATH_PROTOCOL *node = DevicePathNextNode(Path); !DevicePathIsEnd(node);
       previous = node, node = DevicePathNextNode(node)) {
    if (!IsOffsetRangeNode(node)) continue;
    // The node before must be a whole hard-drive node for its size to mean anything.
    if (!IsHardDriveNode(previous)) return EFI_INVALID_PARAMETER;
    *Blocks = ReadUnaligned64(reinterpret_cast<const UINT8 *>(previous) +
                              offsetof(DEVICE_NODE_HARD_DRIVE, PartitionSize));
    return EFI_SUCCESS;
  }
  return EFI_INVALID_PARAMETER;
}

// Step 2: some Boot#### carries exactly this path; the first number that cannot be read ends
// the search with its status.
EFI_STATUS BootOptionFind(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const UINTN size = DevicePathSize(Path);
  for (UINTN number = 0; number < kBootOptionNumbers; ++number) {
    BOOT_OPTION_VIEW *option = nullptr;
    EFI_STATUS status = ReadBootOption(UINT16(number), &option);
    if (EFI_ERROR(status)) return status;
    const bool same = size != 0 && option->FilePathListLength == size &&
                      CompareMem(option->FilePathList, Path, size) == 0;
    BootOptionRelease(option);
    if (same) return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

}  // namespace

EFI_STATUS ParseBootImage(const VOID *Header, UINTN BufferSize, EFI_PHYSICAL_ADDRESS *ImageAddress,
                          UINTN *ImageSize) {
  const auto *bytes = static_cast<const UINT8 *>(Header);
  if (Header == nullptr || BufferSize < sizeof(BOOT_IMAGE_MAGIC) ||
      CompareMem(bytes, BOOT_IMAGE_MAGIC, sizeof(BOOT_IMAGE_MAGIC)) != 0)
    return EFI_INVALID_PARAMETER;
  if (BufferSize < sizeof(BOOT_IMAGE_HEADER)) return EFI_BAD_BUFFER_SIZE;
  const UINT64 kernelSize = ReadUnaligned32(bytes + offsetof(BOOT_IMAGE_HEADER, KernelSize));
  const UINT64 kernelAddress = ReadUnaligned32(bytes + offsetof(BOOT_IMAGE_HEADER, KernelAddress));
  const UINT64 pageSize = ReadUnaligned32(bytes + offsetof(BOOT_IMAGE_HEADER, PageSize));
  if (kernelSize == 0) return EFI_NOT_FOUND;

  // Everything the header says comes from the disk: checked before anything is placed.
  if (pageSize == 0 || (pageSize & (pageSize - 1)) != 0) return EFI_INVALID_PARAMETER;
  if (pageSize > BufferSize || kernelSize > BufferSize - pageSize) return EFI_BAD_BUFFER_SIZE;
  const UINT8 *kernel = bytes + pageSize;
  if (kernelSize < BOOT_IMAGE_DTB_OFFSET_B + sizeof(UINT32)) return EFI_BAD_BUFFER_SIZE;
  const UINT64 treeOffset = UINT64(ReadUnaligned32(kernel + BOOT_IMAGE_DTB_OFFSET_A)) +
                            ReadUnaligned32(kernel + BOOT_IMAGE_DTB_OFFSET_B);
  if (treeOffset >= kernelSize) return EFI_INVALID_PARAMETER;

  EFI_PHYSICAL_ADDRESS address = kernelAddress;
  EFI_STATUS status =
      gBS->AllocatePages(AllocateAddress, EfiBootServicesCode, EFI_SIZE_TO_PAGES(UINTN(kernelSize)), &address);
  if (EFI_ERROR(status)) return status;
  CopyMem(reinterpret_cast<VOID *>(UINTN(address)), kernel, UINTN(kernelSize));
  // Without the table the boot can still be given a tree of its own; no failure here.
  gBS->InstallConfigurationTable(&gEfiDtbTableGuid, reinterpret_cast<VOID *>(UINTN(address + treeOffset)));
  *ImageAddress = address;
  if (ImageSize != nullptr) *ImageSize = UINTN(kernelSize);
  return EFI_SUCCESS;
}

bool BootImageSourceSupported(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_HANDLE Handle,
                              const EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  return IsOffsetRangeNode(RemainingDevicePath);
}

EFI_STATUS BootImageSourceLoad(const EFI_DEVICE_PATH_PROTOCOL **DevicePath, EFI_HANDLE Handle,
                               const EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath, EFI_ALLOCATE_TYPE AllocationType,
                               EFI_PHYSICAL_ADDRESS *ImageAddress, UINTN *ImageSize) {
  UINT64 blocks = 0;
  EFI_STATUS status = PartitionBlocks(*DevicePath, &blocks);
  if (EFI_ERROR(status)) return status;
  status = BootOptionFind(*DevicePath);
  if (EFI_ERROR(status)) return status;

  VOID *interface = nullptr;
  status = gBS->OpenProtocol(Handle, &gEfiBlockIoProtocolGuid, &interface, gImageHandle, nullptr,
                             EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(status)) return status;
  auto *blockIo = static_cast<EFI_BLOCK_IO_PROTOCOL *>(interface);

  // The size comes from the path: a product that does not fit the address space is no
  // partition that could be read.
  const UINT64 blockSize = blockIo->Media->BlockSize;
  if (blockSize != 0 && blocks > ~UINT64(0) / blockSize) return EFI_BUFFER_TOO_SMALL;
  const UINTN size = UINTN(blocks * blockSize);
  EFI_PHYSICAL_ADDRESS buffer = 0;
  const UINTN pages = EFI_SIZE_TO_PAGES(size);
  if (size == 0 || EFI_ERROR(gBS->AllocatePages(AllocateAnyPages, EfiBootServicesData, pages, &buffer)))
    return EFI_BUFFER_TOO_SMALL;

  status = blockIo->ReadBlocks(blockIo, blockIo->Media->MediaId, 0, size, reinterpret_cast<VOID *>(UINTN(buffer)));
  if (!EFI_ERROR(status)) status = ParseBootImage(reinterpret_cast<const VOID *>(UINTN(buffer)), size, ImageAddress,
                                                  ImageSize);
  // The kernel has pages of its own now; the partition's copy is no longer needed.
  gBS->FreePages(buffer, pages);
  return status;
}
