// The deferred procedure call protocol: procedures queued at a task priority level and run
// when the level allows. Network drivers queue their completion work from TPL_NOTIFY
// notifications and have it run at TPL_CALLBACK.
#pragma once

#include <uefi/SystemTable.h>

inline constexpr EFI_GUID gDeferredCallProtocolGuid = {
    0x480f8ae9, 0x0c46, 0x4aa9, {0xbc, 0x89, 0xdb, 0x9f, 0xba, 0x61, 0x98, 0x06}};

typedef VOID(EFIAPI *DEFERRED_PROCEDURE)(VOID *Context);

// Queues Procedure(Context) to run at Tpl. EFI_INVALID_PARAMETER for a null procedure or a
// level the protocol does not serve, EFI_OUT_OF_RESOURCES when it cannot be recorded.
typedef EFI_STATUS(EFIAPI *DEFERRED_CALL_QUEUE)(EFI_TPL Tpl, DEFERRED_PROCEDURE Procedure, VOID *Context);
// Runs every queued procedure whose level is at least the current one. EFI_SUCCESS when one
// ran, EFI_NOT_FOUND when none did.
typedef EFI_STATUS(EFIAPI *DEFERRED_CALL_DISPATCH)(VOID);

struct DEFERRED_CALL_PROTOCOL {
  DEFERRED_CALL_QUEUE QueueCall;
  DEFERRED_CALL_DISPATCH DispatchCalls;
};
static_assert(sizeof(DEFERRED_CALL_PROTOCOL) == 16);
static_assert(offsetof(DEFERRED_CALL_PROTOCOL, DispatchCalls) == 8);
