// Boot options (the Boot#### variables) and the global variables they live among.
#pragma once

#include <uefi/Uefi.h>

// A parsed view of one EFI_LOAD_OPTION. Every pointer points into Data, which the view owns.
struct BOOT_OPTION_VIEW {
  UINT16 OptionNumber;
  VOID *Data;
  UINTN DataSize;
  UINT32 Attributes;
  UINT16 FilePathListLength;
  CHAR16 *Description;                      // NUL-terminated
  EFI_DEVICE_PATH_PROTOCOL *FilePathList;   // FilePathListLength bytes, right after the description
  UINT8 *OptionalData;                      // null when no byte follows the file path list
  UINTN OptionalDataSize;
};

// The fixed fields and the shortest description and path: attributes, path length, an empty
// description, an end node.
inline constexpr UINTN BOOT_OPTION_MIN_SIZE = 12;

// Reads variable Name of the global-variable GUID into a fresh pool buffer (*Value, *Size).
// EFI_NOT_FOUND when there is none, EFI_OUT_OF_RESOURCES without memory, EFI_INVALID_PARAMETER
// when the read itself fails.
EFI_STATUS ReadGlobalVariable(const CHAR16 *Name, UINTN *Size, VOID **Value);

// Reads and parses "Boot%04X" of Number into a fresh view (*View), released with
// BootOptionRelease. The status of the read, or of BootOptionParse.
EFI_STATUS ReadBootOption(UINT16 Number, BOOT_OPTION_VIEW **View);

// Parses Size bytes at Data into View, which takes Data over only on success. Every length is
// checked against Size: EFI_BAD_BUFFER_SIZE for fewer than BOOT_OPTION_MIN_SIZE bytes, for a
// description without its terminator and for a file path list longer than what follows it.
EFI_STATUS BootOptionParse(UINT16 Number, VOID *Data, UINTN Size, BOOT_OPTION_VIEW *View);

// Releases a view of ReadBootOption and its data; null is ignored.
VOID BootOptionRelease(BOOT_OPTION_VIEW *View);
