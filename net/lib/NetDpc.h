// The client side of the firmware's deferred procedure calls.
//
// DpcLibInit locates the protocol once at image start; the network drivers queue completion
// work from TPL_NOTIFY notifications with DpcQueue and have it run at TPL_CALLBACK, either
// when the level next drops below that or when someone calls DpcDispatch.
#pragma once

#include <uefi/Types.h>
#include <uefi/protocol/DeferredCall.h>

// EFI_NOT_FOUND when the firmware has no deferred-call protocol.
EFI_STATUS DpcLibInit();

// The protocol's QueueCall and DispatchCalls; EFI_NOT_FOUND before a successful DpcLibInit.
EFI_STATUS DpcQueue(EFI_TPL Tpl, DEFERRED_PROCEDURE Procedure, VOID *Context);
EFI_STATUS DpcDispatch();
