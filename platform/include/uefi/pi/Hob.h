// The hand-off block (HOB) list of the Platform Initialization standard: what the
// firmware's earlier phase tells the DXE phase about the machine, published as a
// configuration table. Only the records Quarrow reads are laid out here.
#pragma once

#include <uefi/Types.h>

inline constexpr EFI_GUID gEfiHobListGuid = {
    0x7739f24c, 0x93d7, 0x11d4, {0x9a, 0x3a, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};

// Every HOB starts with this header; HobLength covers the whole HOB, header included, and the
// next HOB follows at that distance.
struct EFI_HOB_GENERIC_HEADER {
  UINT16 HobType;
  UINT16 HobLength;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_HOB_GENERIC_HEADER) == 8);

inline constexpr UINT16 EFI_HOB_TYPE_HANDOFF = 0x0001;
inline constexpr UINT16 EFI_HOB_TYPE_MEMORY_ALLOCATION = 0x0002;
inline constexpr UINT16 EFI_HOB_TYPE_RESOURCE_DESCRIPTOR = 0x0003;
inline constexpr UINT16 EFI_HOB_TYPE_GUID_EXTENSION = 0x0004;
inline constexpr UINT16 EFI_HOB_TYPE_UNUSED = 0xFFFE;
inline constexpr UINT16 EFI_HOB_TYPE_END_OF_HOB_LIST = 0xFFFF;

// Resource types of a resource descriptor.
inline constexpr UINT32 EFI_RESOURCE_SYSTEM_MEMORY = 0x00000000;
inline constexpr UINT32 EFI_RESOURCE_MEMORY_MAPPED_IO = 0x00000001;
inline constexpr UINT32 EFI_RESOURCE_IO = 0x00000002;
inline constexpr UINT32 EFI_RESOURCE_FIRMWARE_DEVICE = 0x00000003;
inline constexpr UINT32 EFI_RESOURCE_MEMORY_RESERVED = 0x00000005;

// One range of the physical address space and what lies there.
struct EFI_HOB_RESOURCE_DESCRIPTOR {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Owner;
  UINT32 ResourceType;
  UINT32 ResourceAttribute;
  UINT64 PhysicalStart;
  UINT64 ResourceLength;
};
static_assert(sizeof(EFI_HOB_RESOURCE_DESCRIPTOR) == 48);
static_assert(offsetof(EFI_HOB_RESOURCE_DESCRIPTOR, ResourceType) == 24);
static_assert(offsetof(EFI_HOB_RESOURCE_DESCRIPTOR, PhysicalStart) == 32);
static_assert(offsetof(EFI_HOB_RESOURCE_DESCRIPTOR, ResourceLength) == 40);
