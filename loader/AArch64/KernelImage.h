// The kernel image: its placement where the AArch64 boot protocol wants it, and the headers
// that decide where it is entered and how much memory it uses.
//
// An arm64 Image starts with a 64-byte header whose image_size covers the kernel's memory
// beyond the file (its BSS and early page tables, which it clears at once); a legacy image
// header of 64 bytes may precede a kernel or an initrd. The loader holds pages for all the
// memory the kernel will use, so no initrd or tree is placed where the kernel clears memory.
#pragma once

#include <uefi/Uefi.h>

#include "loader/LoaderConfig.h"

// The legacy image header: 64 bytes whose first eight, as one little-endian number, are this.
inline constexpr UINT64 LEGACY_IMAGE_MAGIC = 0x56190527;
inline constexpr UINTN LEGACY_IMAGE_HEADER_SIZE = 64;

// The arm64 Image header: "ARM\x64" at byte 56, text_offset and image_size (little-endian) at
// bytes 8 and 16.
inline constexpr UINT32 ARM64_IMAGE_MAGIC = 0x644d5241;
inline constexpr UINTN ARM64_IMAGE_MAGIC_OFFSET = 56;
inline constexpr UINTN ARM64_IMAGE_TEXT_OFFSET_OFFSET = 8;
inline constexpr UINTN ARM64_IMAGE_SIZE_OFFSET = 16;
inline constexpr UINTN ARM64_IMAGE_HEADER_SIZE = 64;

// The kernel lies at a 2 MiB boundary plus an offset: the one its arm64 header asks for, else
// the configured one.
inline constexpr UINT64 KERNEL_ALIGNMENT = 0x200000;

// True when Size bytes at Image start with the legacy image header (the whole header there).
bool HasLegacyImageHeader(const VOID *Image, UINTN Size);

// A kernel in memory and the pages the loader holds for it: from Base, the file and the
// memory the kernel uses beyond it.
struct KERNEL_IMAGE {
  EFI_PHYSICAL_ADDRESS Base;  // first byte of the file
  UINTN Size;                 // bytes of the file
  UINTN Pages;                // pages held from Base
};

// The bytes from the start of the file that the kernel will use: the file, or more when its
// arm64 header (after a legacy header, if any) says so.
UINT64 KernelImageExtent(const VOID *Image, UINTN Size);

// Where in its 2 MiB the kernel's first byte goes. An arm64 header with a non-zero image_size
// carries a text_offset that the kernel relies on: kernels since Linux 5.8 say 0 and call a
// kernel placed elsewhere a firmware bug. Headers older than that (image_size 0) and files
// without one take the configured offset, as does a text_offset of 2 MiB or more, which no
// kernel asks for.
UINT64 KernelImagePhase(const LOADER_CONFIG &Config, const VOID *Image, UINTN Size);

// Loads the kernel where a kernel of today stays (the first 2 MiB boundary from memory base +
// the kernel offset), else at memory base + the kernel offset, else below memory base + the
// image window, and places it at its 2 MiB + phase rule: from memory base + the kernel offset
// when it was read at the first place (so a kernel of today is not moved and an older one
// lies where it always did), else from where it was read (the next 2 MiB boundary above it
// plus the phase, when it is off the rule). The pages of the destination and of the kernel's
// memory beyond the file are obtained before any move; when they are taken, the kernel moves
// into a fresh run that holds it at the rule. On failure nothing is held.
EFI_STATUS KernelImageLoad(const LOADER_CONFIG &Config, EFI_PHYSICAL_ADDRESS MemoryBase,
                           const EFI_DEVICE_PATH_PROTOCOL *KernelDevicePath, KERNEL_IMAGE *Kernel);
VOID KernelImageRelease(KERNEL_IMAGE *Kernel);
// Where the kernel is entered: its first byte, or the byte after a legacy header.
EFI_PHYSICAL_ADDRESS KernelImageEntry(const KERNEL_IMAGE *Kernel);
