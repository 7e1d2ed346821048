/*
 * A lock that never waits: it raises the task priority while held, and a second acquire is
 * refused.
 */
#include "lib/base/Lock.h"

#include "lib/base/Debug.h"

EFI_LOCK *LockInit(EFI_LOCK *Lock, EFI_TPL Tpl) {
  DEBUG_ASSERT(Lock != nullptr && Tpl <= TPL_HIGH_LEVEL);
  Lock->Tpl = Tpl;
  Lock->OwnerTpl = TPL_APPLICATION;
  Lock->Lock = EfiLockReleased;
  return Lock;
}

EFI_STATUS LockAcquireOrFail(EFI_LOCK *Lock) {
  DEBUG_ASSERT(Lock != nullptr && Lock->Lock != EfiLockUninitialized);
  if (Lock->Lock == EfiLockAcquired) return EFI_ACCESS_DENIED;
  Lock->OwnerTpl = gBS->RaiseTPL(Lock->Tpl);
  Lock->Lock = EfiLockAcquired;
  return EFI_SUCCESS;
}

VOID LockRelease(EFI_LOCK *Lock) {
  DEBUG_ASSERT(Lock != nullptr && Lock->Lock == EfiLockAcquired);
  // Marked free before the level drops, because RestoreTPL may at once run pending notifications
  // that want this lock.
  Lock->Lock = EfiLockReleased;
  gBS->RestoreTPL(Lock->OwnerTpl);
}
