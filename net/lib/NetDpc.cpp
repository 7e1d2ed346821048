/*
 * Keeps one image-wide pointer to the firmware's deferred-call protocol, which DpcLibInit sets and
 * the queue and dispatch wrappers test before each use.
 */
#include "net/lib/NetDpc.h"

#include "lib/base/Globals.h"

namespace {

DEFERRED_CALL_PROTOCOL *gDeferredCall = nullptr;

}  // namespace

EFI_STATUS DpcLibInit() {
  VOID *protocol = nullptr;
  EFI_STATUS status = gBS->LocateProtocol(&gDeferredCallProtocolGuid, nullptr, &protocol);
  // A failed lookup also clears a pointer kept from an earlier call.
  gDeferredCall = EFI_ERROR(status) ? nullptr : static_cast<DEFERRED_CALL_PROTOCOL *>(protocol);
  return gDeferredCall != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS DpcQueue(EFI_TPL Tpl, DEFERRED_PROCEDURE Procedure, VOID *Context) {
  if (gDeferredCall == nullptr) return EFI_NOT_FOUND;
  return gDeferredCall->QueueCall(Tpl, Procedure, Context);
}

EFI_STATUS DpcDispatch() {
  if (gDeferredCall == nullptr) return EFI_NOT_FOUND;
  return gDeferredCall->DispatchCalls();
}
