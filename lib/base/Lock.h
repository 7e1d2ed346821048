// Task priority levels: a scope that restores the level on every return path, and the lock
// record that guards data against notifications up to its level.
#pragma once

#include <uefi/Types.h>

#include "lib/base/Globals.h"

class TplScope {
 public:
  explicit TplScope(EFI_TPL Level) : saved_(gBS->RaiseTPL(Level)) {}
  ~TplScope() { gBS->RestoreTPL(saved_); }
  TplScope(const TplScope &) = delete;
  TplScope &operator=(const TplScope &) = delete;

 private:
  EFI_TPL saved_;
};

enum EFI_LOCK_STATE : UINT32 { EfiLockUninitialized = 0, EfiLockReleased = 1, EfiLockAcquired = 2 };

struct EFI_LOCK {
  EFI_TPL Tpl;       // the level the lock raises to
  EFI_TPL OwnerTpl;  // the level saved on acquisition
  EFI_LOCK_STATE Lock;
};

// Tpl is at most TPL_HIGH_LEVEL.
EFI_LOCK *LockInit(EFI_LOCK *Lock, EFI_TPL Tpl);
// EFI_ACCESS_DENIED at once when the lock is held; otherwise raises to the lock's level.
EFI_STATUS LockAcquireOrFail(EFI_LOCK *Lock);
VOID LockRelease(EFI_LOCK *Lock);
