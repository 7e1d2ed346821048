// Load file: a device that hands out a whole file for a device path, typically a network
// boot file fetched by PXE.
#pragma once

#include <uefi/Types.h>

struct EFI_DEVICE_PATH_PROTOCOL;

inline constexpr EFI_GUID gEfiLoadFileProtocolGuid = {
    0x56ec3091, 0x954c, 0x11d2, {0x8e, 0x3f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};

struct EFI_LOAD_FILE_PROTOCOL;

// BootPolicy true: the boot manager asks for the device's boot file (FilePath may be only an
// end node). A null Buffer or a short *BufferSize answers EFI_BUFFER_TOO_SMALL with the size
// needed; EFI_ALREADY_STARTED when another user holds the network boot code.
typedef EFI_STATUS(EFIAPI *EFI_LOAD_FILE)(EFI_LOAD_FILE_PROTOCOL *This, EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                          BOOLEAN BootPolicy, UINTN *BufferSize, VOID *Buffer);

struct EFI_LOAD_FILE_PROTOCOL {
  EFI_LOAD_FILE LoadFile;
};
static_assert(sizeof(EFI_LOAD_FILE_PROTOCOL) == 8);
