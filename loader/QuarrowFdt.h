// Device tree preparation and the system memory regions.
//
// DeviceTreePrepare copies the blob the boot obtained into a larger, aligned buffer and edits
// the copy with libfdt: the command line, the initrd range, a memory node when the tree has
// none, a reservation for every firmware region the kernel must not touch, and, when the
// platform publishes its core table, the cpu nodes. Only a bad header and an incomplete blob
// are failures; anything else that goes wrong skips one edit or hands the kernel the
// unedited input.
//
// The system memory regions come from the firmware's HOB list; a firmware without one (U-Boot)
// or without a system-memory descriptor in it has them taken from the UEFI memory map instead.
#pragma once

#include <uefi/Uefi.h>
#include <uefi/pi/Hob.h>

#include "lib/base/List.h"
#include "loader/LoaderConfig.h"

// One region of system memory; no two regions of one list touch or overlap.
struct SYSTEM_MEMORY_REGION {
  LIST_LINK Link;
  UINT64 PhysicalStart;
  UINT64 ResourceLength;
};
static_assert(offsetof(SYSTEM_MEMORY_REGION, Link) == 0);

// Initialises ListHead and merges into it every system-memory resource descriptor of the HOB
// list, in HOB order; without any, every range of RAM of the UEFI memory map, the lowest
// first. EFI_NOT_FOUND when neither yields a region, EFI_OUT_OF_RESOURCES when a region
// cannot be allocated (the list then holds what was merged so far).
EFI_STATUS CollectSystemMemory(LIST_LINK *ListHead);
// Merges one resource descriptor into the list: a region it touches grows over it, regions
// it joins become one, otherwise it becomes a new region at the tail.
EFI_STATUS MergeSystemMemoryHob(LIST_LINK *ListHead, const EFI_HOB_RESOURCE_DESCRIPTOR *Hob);
// Releases every region of the list.
VOID SystemMemoryRelease(LIST_LINK *ListHead);

// The platform's table of cores, published under gCoreInfoTableGuid. Only the count at byte
// 80 and the pointer at byte 88 are read.
struct CORE_INFO {
  UINT32 ClusterNumber;
  UINT32 CoreNumber;
  UINT64 MailboxAddress;  // with the spin table on, the boot replaces it by the core's release slot
  UINT64 Reserved[3];
};
static_assert(sizeof(CORE_INFO) == 40);

struct CORE_INFO_TABLE {
  UINT8 Unused[80];
  UINT64 CoreCount;
  CORE_INFO *CoreInfo;
};
static_assert(offsetof(CORE_INFO_TABLE, CoreCount) == 80);
static_assert(offsetof(CORE_INFO_TABLE, CoreInfo) == 88);

// a4ee0728-e5d7-4ac5-b21e-658ed857e834
inline constexpr EFI_GUID gCoreInfoTableGuid = {
    0xa4ee0728, 0xe5d7, 0x4ac5, {0xb2, 0x1e, 0x65, 0x8e, 0xd8, 0x57, 0xe8, 0x34}};

// Prepares the tree at *FdtBlobBase, of which *FdtBlobSize bytes were loaded. On success both
// describe the tree to hand to the kernel: a new, edited and packed copy in boot-services
// pages of its own, or, when editing had to stop, the unchanged input with the size set to
// its header's total size. The input blob is never released here: when a copy is returned,
// the caller releases the input's pages if it obtained them. EFI_INVALID_PARAMETER (after a
// console message) for a bad header or a blob larger than what was loaded. CommandLine may
// be null; InitrdSize 0 means no initrd.
EFI_STATUS DeviceTreePrepare(EFI_PHYSICAL_ADDRESS MemoryBase, const CHAR8 *CommandLine, EFI_PHYSICAL_ADDRESS InitrdBase,
                             UINTN InitrdSize, EFI_PHYSICAL_ADDRESS *FdtBlobBase, UINTN *FdtBlobSize);
// The same with the values of Config instead of the image's profile.
EFI_STATUS DeviceTreePrepare(const LOADER_CONFIG &Config, EFI_PHYSICAL_ADDRESS MemoryBase, const CHAR8 *CommandLine,
                             EFI_PHYSICAL_ADDRESS InitrdBase, UINTN InitrdSize, EFI_PHYSICAL_ADDRESS *FdtBlobBase,
                             UINTN *FdtBlobSize);
