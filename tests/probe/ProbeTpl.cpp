// Task priority levels and the order in which notifications run.
#include "lib/base/Base.h"
#include "tests/probe/FirmwareProbe.h"
#include "tests/probe/ProbeSupport.h"

namespace {

constexpr const CHAR16 *kArea = u"tpl";

// RaiseTPL hands back the level it replaced, so first holds the level at entry and second holds
// TPL_CALLBACK. The two restores must therefore run in reverse order: second, then first.
VOID RaiseAndRestore() {
  ProbeLine(kArea, u"level at entry: %s", ProbeTplName(ProbeCurrentTpl()));
  EFI_TPL first = gBS->RaiseTPL(TPL_CALLBACK);
  EFI_TPL second = gBS->RaiseTPL(TPL_NOTIFY);
  ProbeLine(kArea, u"RaiseTPL(CALLBACK) returns %s, then RaiseTPL(NOTIFY) returns %s", ProbeTplName(first),
            ProbeTplName(second));
  // This goes down one step only, from NOTIFY to CALLBACK; the entry level comes back with the
  // restore of first.
  gBS->RestoreTPL(second);
  ProbeLine(kArea, u"after RestoreTPL(%s): %s", ProbeTplName(second), ProbeTplName(ProbeCurrentTpl()));
  gBS->RestoreTPL(first);
  ProbeLine(kArea, u"after RestoreTPL(%s): %s", ProbeTplName(first), ProbeTplName(ProbeCurrentTpl()));
}

// Four notifications of two levels signalled while raised above both, then released in
// two steps.
VOID DispatchOrder() {
  PROBE_TRACE trace;
  ProbeTraceReset(&trace);
  // marks and levels pair up by index: marks[1], notify1, gets levels[1], TPL_NOTIFY. The marks
  // are handed over by address and point at trace, so both must stay in scope until the events are
  // closed.
  PROBE_MARK marks[] = {{&trace, u"callback1", nullptr, FALSE},
                        {&trace, u"notify1", nullptr, FALSE},
                        {&trace, u"callback2", nullptr, FALSE},
                        {&trace, u"notify2", nullptr, FALSE}};
  const EFI_TPL levels[] = {TPL_CALLBACK, TPL_NOTIFY, TPL_CALLBACK, TPL_NOTIFY};
  EFI_EVENT events[4] = {};
  for (UINTN i = 0; i < 4; ++i) events[i] = ProbeMarkEvent(kArea, EVT_NOTIFY_SIGNAL, levels[i], &marks[i]);

  // At HIGH_LEVEL none of these notifications can run, so the signals below only queue them.
  EFI_TPL old = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  for (EFI_EVENT event : events) gBS->SignalEvent(event);
  // Under UEFI rules an event that is already signalled is not queued again, so callback1 should
  // show up once in the final step, not twice.
  gBS->SignalEvent(events[0]);  // a second signal of a queued event
  ProbeLine(kArea, u"signalled at HIGH_LEVEL (callback1, notify1, callback2, notify2, callback1 again): ran %s",
            ProbeTraceText(&trace));
  // A notification runs only once the current level is below its own, so at NOTIFY even the NOTIFY
  // events should still wait. They become due at CALLBACK, and the CALLBACK events at the restore
  // to old.
  gBS->RestoreTPL(TPL_NOTIFY);
  ProbeLine(kArea, u"restored to NOTIFY: ran %s", ProbeTraceText(&trace));
  // Emptying the trace between steps makes each printed line show only what that one restore
  // released.
  ProbeTraceReset(&trace);
  gBS->RestoreTPL(TPL_CALLBACK);
  ProbeLine(kArea, u"restored to CALLBACK: ran %s", ProbeTraceText(&trace));
  ProbeTraceReset(&trace);
  gBS->RestoreTPL(old);
  ProbeLine(kArea, u"restored to %s: ran %s", ProbeTplName(old), ProbeTraceText(&trace));
  for (EFI_EVENT event : events) ProbeClose(event);
}

// Where a notification runs relative to the SignalEvent that queued it.
VOID SignalAtLevels() {
  PROBE_TRACE trace;
  ProbeTraceReset(&trace);
  PROBE_MARK callback = {&trace, u"callback", nullptr, FALSE};
  PROBE_MARK notify = {&trace, u"notify", nullptr, FALSE};
  // The printed text below takes the entry level to be APPLICATION, which is under both event
  // levels.
  EFI_EVENT atCallback = ProbeMarkEvent(kArea, EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &callback);
  EFI_EVENT atNotify = ProbeMarkEvent(kArea, EVT_NOTIFY_SIGNAL, TPL_NOTIFY, &notify);

  gBS->SignalEvent(atCallback);
  // This marker shows on which side of the SignalEvent return the notification ran: a CALLBACK
  // event signalled from APPLICATION should come before it.
  ProbeTraceAdd(&trace, u"returned");
  ProbeLine(kArea, u"SignalEvent(CALLBACK event) at APPLICATION: %s", ProbeTraceText(&trace));

  ProbeTraceReset(&trace);
  // At CALLBACK the NOTIFY event can still interrupt, but the CALLBACK event has to wait for
  // RestoreTPL. The expected trace is notify, returned, returned, callback, restored.
  EFI_TPL old = gBS->RaiseTPL(TPL_CALLBACK);
  gBS->SignalEvent(atNotify);
  ProbeTraceAdd(&trace, u"returned");
  gBS->SignalEvent(atCallback);
  ProbeTraceAdd(&trace, u"returned");
  gBS->RestoreTPL(old);
  ProbeTraceAdd(&trace, u"restored");
  ProbeLine(kArea, u"at CALLBACK, SignalEvent(NOTIFY event) then SignalEvent(CALLBACK event): %s",
            ProbeTraceText(&trace));
  ProbeClose(atCallback);
  ProbeClose(atNotify);
}

// A notification that signals another event, of a higher and of a lower level.
VOID NestedSignals() {
  PROBE_TRACE trace;
  ProbeTraceReset(&trace);
  PROBE_MARK inner = {&trace, u"inner", nullptr, FALSE};
  PROBE_MARK outer = {&trace, u"outer", nullptr, FALSE};
  EFI_EVENT innerNotify = ProbeMarkEvent(kArea, EVT_NOTIFY_SIGNAL, TPL_NOTIFY, &inner);
  EFI_EVENT outerCallback = ProbeMarkEvent(kArea, EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &outer);
  // The inner event has to exist before it can be linked, and the link must be in place before
  // outerCallback is signalled.
  outer.Signal = innerNotify;
  gBS->SignalEvent(outerCallback);
  ProbeLine(kArea, u"CALLBACK notification signals a NOTIFY event: %s", ProbeTraceText(&trace));
  ProbeClose(innerNotify);
  ProbeClose(outerCallback);

  ProbeTraceReset(&trace);
  EFI_EVENT innerCallback = ProbeMarkEvent(kArea, EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &inner);
  EFI_EVENT outerNotify = ProbeMarkEvent(kArea, EVT_NOTIFY_SIGNAL, TPL_NOTIFY, &outer);
  // Until this assignment outer.Signal still holds the event closed above, so it must be replaced
  // before outerNotify is signalled.
  outer.Signal = innerCallback;
  gBS->SignalEvent(outerNotify);
  ProbeLine(kArea, u"NOTIFY notification signals a CALLBACK event: %s", ProbeTraceText(&trace));
  ProbeClose(innerCallback);
  ProbeClose(outerNotify);
}

// Closing events whose notification is queued or running.
VOID CloseQueuedAndRunning() {
  PROBE_TRACE trace;
  ProbeTraceReset(&trace);
  PROBE_MARK queued = {&trace, u"queued", nullptr, FALSE};
  EFI_EVENT event = ProbeMarkEvent(kArea, EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &queued);
  // Raising to NOTIFY keeps the CALLBACK notification pending, so CloseEvent meets it while it is
  // still queued.
  EFI_TPL old = gBS->RaiseTPL(TPL_NOTIFY);
  gBS->SignalEvent(event);
  EFI_STATUS status = gBS->CloseEvent(event);
  // This restore is the point where a notification that was still queued would run, so the trace
  // is read only afterwards.
  gBS->RestoreTPL(old);
  ProbeLine(kArea, u"CloseEvent of a queued notification: %r, then ran %s", status, ProbeTraceText(&trace));

  ProbeTraceReset(&trace);
  // The TRUE in the last field selects the self-closing case, so no ProbeClose follows for this
  // event.
  PROBE_MARK self = {&trace, u"self", nullptr, TRUE};
  event = ProbeMarkEvent(kArea, EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &self);
  gBS->SignalEvent(event);
  ProbeLine(kArea, u"a notification closing its own event: %s", ProbeTraceText(&trace));
}

}  // namespace

// Each step returns at the level it was entered with, so the next one starts from the same state.
VOID ProbeTpl() {
  RaiseAndRestore();
  DispatchOrder();
  SignalAtLevels();
  NestedSignals();
  CloseQueuedAndRunning();
}
