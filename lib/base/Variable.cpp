/*
 * Reads a firmware variable in two calls, the first to learn its size and the second to fill a
 * pool buffer.
 */
#include "lib/base/Variable.h"

#include "lib/base/Debug.h"
#include "lib/base/Globals.h"
#include "lib/base/Pool.h"

EFI_STATUS VariableRead(const CHAR16 *Name, const EFI_GUID *Guid, VOID **Value, UINTN *Size) {
  DEBUG_ASSERT(Name != nullptr && Guid != nullptr && Value != nullptr);
  *Value = nullptr;
  UINTN size = 0;
  if (Size != nullptr) *Size = 0;
  EFI_STATUS status = gRT->GetVariable(Name, Guid, nullptr, &size, nullptr);
  if (status != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(status) ? status : EFI_NOT_FOUND;
  VOID *buffer = PoolAlloc(size);
  if (buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  // The value can change between the calls; if this one fails, the buffer is freed and both
  // outputs keep their empty values.
  status = gRT->GetVariable(Name, Guid, nullptr, &size, buffer);
  if (EFI_ERROR(status)) {
    PoolFree(buffer);
    return status;
  }
  *Value = buffer;
  if (Size != nullptr) *Size = size;
  return EFI_SUCCESS;
}
