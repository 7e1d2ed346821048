// Configuration-table GUID under which a firmware publishes the Flattened Device Tree it hands
// to the operating system (the table points at the blob's header).
#pragma once

#include <uefi/Types.h>

inline constexpr EFI_GUID gEfiDtbTableGuid = {
    0xb1b621d5, 0xf19c, 0x41a5, {0x83, 0x0b, 0xd9, 0x15, 0x2c, 0x69, 0xaa, 0xe0}};
