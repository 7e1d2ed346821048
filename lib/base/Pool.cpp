/*
 * Wraps the firmware's pool and page allocators so that a failed call comes back as a null pointer
 * instead of a status. The zeroing and copying forms build on the plain one.
 */
#include "lib/base/Pool.h"

#include "lib/base/Globals.h"
#include "lib/base/Memory.h"

VOID *PoolAlloc(UINTN Size) {
  VOID *buffer = nullptr;
  if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, Size, &buffer))) return nullptr;
  return buffer;
}

VOID *PoolAllocZero(UINTN Size) {
  VOID *buffer = PoolAlloc(Size);
  if (buffer != nullptr) ZeroMem(buffer, Size);
  return buffer;
}

VOID *PoolAllocCopy(UINTN Size, const VOID *Source) {
  VOID *buffer = PoolAlloc(Size);
  if (buffer != nullptr) CopyMem(buffer, Source, Size);
  return buffer;
}

VOID PoolFree(VOID *Buffer) {
  if (Buffer != nullptr) gBS->FreePool(Buffer);
}

VOID *PagesAlloc(UINTN Pages) {
  if (Pages == 0) return nullptr;
  EFI_PHYSICAL_ADDRESS address = 0;
  if (EFI_ERROR(gBS->AllocatePages(AllocateAnyPages, EfiBootServicesData, Pages, &address))) return nullptr;
  return reinterpret_cast<VOID *>(static_cast<UINTN>(address));
}

// The firmware needs the page count again, so the caller keeps the one it passed to PagesAlloc.
VOID PagesFree(VOID *Buffer, UINTN Pages) {
  if (Buffer != nullptr && Pages != 0) gBS->FreePages(reinterpret_cast<UINTN>(Buffer), Pages);
}
