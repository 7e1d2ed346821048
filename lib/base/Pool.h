// Pool and page memory from the firmware. All memory of the deliverables comes from here.
#pragma once

#include <uefi/Types.h>

// Boot-services data from the firmware's pool, or null. The zeroing and copying variants
// touch the memory only after a successful allocation.
VOID *PoolAlloc(UINTN Size);
VOID *PoolAllocZero(UINTN Size);
VOID *PoolAllocCopy(UINTN Size, const VOID *Source);
// Gives the memory back; a null pointer is ignored.
VOID PoolFree(VOID *Buffer);

// A zero-filled record of type T, or null.
template <typename T>
T *PoolNewZero() {
  return static_cast<T *>(PoolAllocZero(sizeof(T)));
}

// Boot-services data pages at any address, or null.
VOID *PagesAlloc(UINTN Pages);
VOID PagesFree(VOID *Buffer, UINTN Pages);
