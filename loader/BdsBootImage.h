// Android boot images (header version 0) on a partition: the kernel placed where the image
// asks, and the device tree appended to that kernel published as the system's.
#pragma once

#include <uefi/Uefi.h>

// The header at the image's first byte; little-endian. The kernel's bytes start at offset
// PageSize, a non-zero power of two.
struct BOOT_IMAGE_HEADER {
  UINT8 BootMagic[8];  // "ANDROID!"
  UINT32 KernelSize;
  UINT32 KernelAddress;
  UINT32 RamdiskSize;
  UINT32 RamdiskAddress;
  UINT32 SecondStageSize;
  UINT32 SecondStageAddress;
  UINT32 TagsAddress;
  UINT32 PageSize;
  UINT32 Unused[2];
  CHAR8 ProductName[16];
  CHAR8 KernelArgs[512];
};
static_assert(sizeof(BOOT_IMAGE_HEADER) == 576);
static_assert(offsetof(BOOT_IMAGE_HEADER, KernelSize) == 8);
static_assert(offsetof(BOOT_IMAGE_HEADER, PageSize) == 36);
static_assert(offsetof(BOOT_IMAGE_HEADER, ProductName) == 48);
static_assert(offsetof(BOOT_IMAGE_HEADER, KernelArgs) == 64);

inline constexpr UINT8 BOOT_IMAGE_MAGIC[8] = {'A', 'N', 'D', 'R', 'O', 'I', 'D', '!'};

// Inside the placed kernel, two 32-bit values whose sum is the appended device tree's offset.
inline constexpr UINTN BOOT_IMAGE_DTB_OFFSET_A = 300;
inline constexpr UINTN BOOT_IMAGE_DTB_OFFSET_B = 304;

// Places the kernel of the boot image in the BufferSize bytes at Header into pages at exactly
// its KernelAddress (EfiBootServicesCode) and installs the device-tree configuration table at
// the tree appended to it. Everything the header says is checked against BufferSize first:
//   EFI_INVALID_PARAMETER  no "ANDROID!" magic, a PageSize that is not a non-zero power of
//                          two, or a device-tree offset outside the kernel
//   EFI_NOT_FOUND          no kernel (KernelSize 0)
//   EFI_BAD_BUFFER_SIZE    fewer bytes than the header, a kernel that reaches past the bytes
//                          read, or one too short to hold the device-tree offsets
// or the allocator's answer for the kernel's pages. On success *ImageAddress and *ImageSize
// are the kernel's.
EFI_STATUS ParseBootImage(const VOID *Header, UINTN BufferSize, EFI_PHYSICAL_ADDRESS *ImageAddress, UINTN *ImageSize);

bool BootImageSourceSupported(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_HANDLE Handle,
                              const EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
EFI_STATUS BootImageSourceLoad(const EFI_DEVICE_PATH_PROTOCOL **DevicePath, EFI_HANDLE Handle,
                               const EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath, EFI_ALLOCATE_TYPE AllocationType,
                               EFI_PHYSICAL_ADDRESS *ImageAddress, UINTN *ImageSize);
