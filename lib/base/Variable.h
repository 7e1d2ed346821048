// Firmware variables.
#pragma once

#include <uefi/Types.h>

// Reads a whole variable into a pool buffer that the caller frees. On failure *Value is null,
// *Size 0, and the firmware's status is returned (EFI_OUT_OF_RESOURCES without memory).
EFI_STATUS VariableRead(const CHAR16 *Name, const EFI_GUID *Guid, VOID **Value, UINTN *Size);
