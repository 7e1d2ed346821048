#include "platform/drivers/dpc/DpcDriver.h"

#include <uefi/protocol/DeferredCall.h>

#include "lib/base/Base.h"
#include "net/lib/NetList.h"
#include "platform/drivers/common/DriverGlobals.h"

namespace {

constexpr EFI_TPL kLowestLevel = TPL_APPLICATION + 1;
constexpr EFI_TPL kHighestLevel = TPL_NOTIFY;
constexpr UINTN kPreparedEntries = DPC_PREPARED_ENTRIES;

struct DPC_ENTRY {
  LIST_LINK Link;
  DEFERRED_PROCEDURE Procedure;
  VOID *Context;
};

// Process-wide: one deferred-call service per firmware. Zero-initialised, set up at entry.
struct DPC_SERVICE {
  bool Installed;
  EFI_HANDLE Handle;
  LIST_LINK Queues[kHighestLevel + 1];
  EFI_EVENT LevelEvents[kHighestLevel + 1];
  DPC_ENTRY Prepared[kPreparedEntries];  // in the image, so that queuing them takes no pool memory
  LIST_LINK FreeEntries;  // the prepared ones not queued (TPL_HIGH_LEVEL)
};
DPC_SERVICE gService;

DPC_ENTRY *EntryOf(LIST_LINK *Link) { return RECORD_FROM(Link, DPC_ENTRY, Link, RECORD_NO_SIGNATURE); }

bool IsPrepared(const DPC_ENTRY *Entry) {
  return Entry >= gService.Prepared && Entry < gService.Prepared + kPreparedEntries;
}

// Called at TPL_HIGH_LEVEL: a prepared entry, or null when all are queued.
DPC_ENTRY *TakePrepared() {
  LIST_LINK *link = ListTakeFirst(&gService.FreeEntries);
  return link != nullptr ? EntryOf(link) : nullptr;
}

// Called at TPL_HIGH_LEVEL for a prepared entry; one of pool memory is freed at the
// procedure's level by the caller.
VOID GiveBack(DPC_ENTRY *Entry) { ListInsertHead(&gService.FreeEntries, &Entry->Link); }

EFI_STATUS EFIAPI DpcQueueCall(EFI_TPL Tpl, DEFERRED_PROCEDURE Procedure, VOID *Context);
EFI_STATUS EFIAPI DpcDispatchCalls();

DEFERRED_CALL_PROTOCOL gProtocol = {DpcQueueCall, DpcDispatchCalls};

EFI_STATUS EFIAPI DpcQueueCall(EFI_TPL Tpl, DEFERRED_PROCEDURE Procedure, VOID *Context) {
  if (Procedure == nullptr || Tpl < kLowestLevel || Tpl > kHighestLevel) return EFI_INVALID_PARAMETER;
  if (!gService.Installed) return EFI_NOT_READY;
  // A level the firmware has no events for (U-Boot has only the named ones) takes no calls.
  if (gService.LevelEvents[Tpl] == nullptr) return EFI_INVALID_PARAMETER;

  EFI_TPL old = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  DPC_ENTRY *entry = TakePrepared();
  if (entry == nullptr) {
    // All prepared entries are queued: one from pool, allocated at the caller's level, as
    // pool services stop at TPL_NOTIFY.
    gBS->RestoreTPL(old);
    entry = static_cast<DPC_ENTRY *>(PoolAlloc(sizeof(DPC_ENTRY)));
    if (entry == nullptr) return EFI_OUT_OF_RESOURCES;
    old = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  }
  entry->Procedure = Procedure;
  entry->Context = Context;
  ListInsertTail(&gService.Queues[Tpl], &entry->Link);
  // Runs the level's dispatch as soon as the level drops below Tpl (at once if it already is).
  gBS->SignalEvent(gService.LevelEvents[Tpl]);
  gBS->RestoreTPL(old);
  return EFI_SUCCESS;
}

// The highest level at or above Floor with a queued procedure, or 0; exact at TPL_HIGH_LEVEL.
EFI_TPL HighestQueued(EFI_TPL Floor) {
  for (EFI_TPL level = kHighestLevel; level >= Floor && level >= kLowestLevel; --level)
    if (!IsListEmpty(&gService.Queues[level])) return level;
  return 0;
}

EFI_STATUS EFIAPI DpcDispatchCalls() {
  if (!gService.Installed) return EFI_NOT_FOUND;
  // Nothing queued: done without a level change, which real firmware pays for with a walk of
  // its events. A call queued meanwhile, at a higher level, runs by its level's event as it
  // would had it come just after this dispatch.
  if (HighestQueued(kLowestLevel) == 0) return EFI_NOT_FOUND;
  EFI_TPL caller = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  bool ran = false;
  for (;;) {
    EFI_TPL level = HighestQueued(caller);
    if (level == 0) break;
    DPC_ENTRY *entry = EntryOf(ListTakeFirst(&gService.Queues[level]));
    DEFERRED_PROCEDURE procedure = entry->Procedure;
    VOID *context = entry->Context;
    const bool prepared = IsPrepared(entry);
    if (prepared) GiveBack(entry);
    // Down to the procedure's own level (never below the caller's) for the call itself.
    gBS->RestoreTPL(level);
    if (!prepared) PoolFree(entry);
    procedure(context);
    ran = true;
    // Back at the caller's own level with nothing more queued (the usual end of a level's
    // notification): done without going up and down again, as when nothing was queued.
    if (level == caller && HighestQueued(caller) == 0) return EFI_SUCCESS;
    gBS->RaiseTPL(TPL_HIGH_LEVEL);
  }
  gBS->RestoreTPL(caller);
  return ran ? EFI_SUCCESS : EFI_NOT_FOUND;
}

VOID EFIAPI DpcLevelNotify(EFI_EVENT Event, VOID *Context) { DpcDispatchCalls(); }

VOID CloseLevelEvents() {
  for (EFI_TPL level = kLowestLevel; level <= kHighestLevel; ++level) {
    if (gService.LevelEvents[level] != nullptr) gBS->CloseEvent(gService.LevelEvents[level]);
    gService.LevelEvents[level] = nullptr;
  }
}

}  // namespace

EFI_STATUS EFIAPI DpcDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  DriverGlobalsInit(ImageHandle, SystemTable);
  VOID *existing = nullptr;
  if (!EFI_ERROR(gBS->LocateProtocol(&gDeferredCallProtocolGuid, nullptr, &existing))) return EFI_ALREADY_STARTED;

  // A previous firmware of this process (host tests) may have left state behind: start over.
  gService.Installed = false;
  gService.Handle = nullptr;
  for (EFI_TPL level = 0; level <= kHighestLevel; ++level) {
    ListInitHead(&gService.Queues[level]);
    gService.LevelEvents[level] = nullptr;
  }
  ListInitHead(&gService.FreeEntries);
  for (UINTN i = 0; i < kPreparedEntries; ++i) ListInsertTail(&gService.FreeEntries, &gService.Prepared[i].Link);
  for (EFI_TPL level = kLowestLevel; level <= kHighestLevel; ++level) {
    EFI_STATUS status =
        gBS->CreateEvent(EVT_NOTIFY_SIGNAL, level, DpcLevelNotify, nullptr, &gService.LevelEvents[level]);
    // Some firmware (U-Boot) makes events only at the named levels; the others go without.
    if (status == EFI_INVALID_PARAMETER && level != TPL_CALLBACK && level != TPL_NOTIFY) {
      gService.LevelEvents[level] = nullptr;
      continue;
    }
    if (EFI_ERROR(status)) {
      gService.LevelEvents[level] = nullptr;
      CloseLevelEvents();
      return status;
    }
  }
  EFI_STATUS status =
      gBS->InstallProtocolInterface(&gService.Handle, &gDeferredCallProtocolGuid, EFI_NATIVE_INTERFACE, &gProtocol);
  if (EFI_ERROR(status)) {
    CloseLevelEvents();
    gService.Handle = nullptr;
    return status;
  }
  gService.Installed = true;
  DriverSetUnload(ImageHandle, DpcDriverUnload);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DpcDriverUnload(EFI_HANDLE ImageHandle) {
  if (!gService.Installed) return EFI_SUCCESS;
  EFI_STATUS status = gBS->UninstallProtocolInterface(gService.Handle, &gDeferredCallProtocolGuid, &gProtocol);
  if (EFI_ERROR(status)) return status;
  gService.Installed = false;
  gService.Handle = nullptr;
  CloseLevelEvents();
  for (EFI_TPL level = kLowestLevel; level <= kHighestLevel; ++level) {
    while (LIST_LINK *link = ListTakeFirst(&gService.Queues[level])) {
      DPC_ENTRY *entry = EntryOf(link);
      if (!IsPrepared(entry)) PoolFree(entry);
    }
  }
  ListInitHead(&gService.FreeEntries);
  return EFI_SUCCESS;
}
