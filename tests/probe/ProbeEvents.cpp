// CheckEvent, WaitForEvent and event groups.
#include "lib/base/Base.h"
#include "tests/probe/FirmwareProbe.h"
#include "tests/probe/ProbeSupport.h"

namespace {

// Tries the boot services for events in unusual situations and prints each status they return,
// without judging any of them. Check, Wait, Create and Groups run one after another, and each
// makes and closes its own events, so they share no event state. WaitNotify serves the first two,
// with a WAIT_NOTE on the caller's stack as its context. Within a function the order of calls
// matters, because a successful check or wait clears the event's signalled state and the next step
// builds on that.
constexpr const CHAR16 *kArea = u"event";

// The event holds only a pointer to this, so the event has to be closed before the note goes out
// of scope.
struct WAIT_NOTE {
  UINTN Runs;
  BOOLEAN SignalIt;
};

// The firmware queues this when CheckEvent or WaitForEvent finds the event not signalled.
// Signalling Event from in here lets that same check or wait succeed.
VOID EFIAPI WaitNotify(EFI_EVENT Event, VOID *Context) {
  auto *note = static_cast<WAIT_NOTE *>(Context);
  note->Runs++;
  if (note->SignalIt) gBS->SignalEvent(Event);
}

VOID Check() {
  EFI_EVENT plain = ProbeMarkEvent(kArea, 0, 0, nullptr);
  EFI_STATUS unsignalled = gBS->CheckEvent(plain);
  EFI_STATUS signal = gBS->SignalEvent(plain);
  EFI_STATUS signalled = gBS->CheckEvent(plain);
  // A successful check clears the signal, so the second check shows whether the first one consumed
  // it.
  EFI_STATUS again = gBS->CheckEvent(plain);
  ProbeLine(kArea, u"CheckEvent on a plain event: unsignalled %r; SignalEvent %r, then %r, then %r", unsignalled, signal,
            signalled, again);
  ProbeClose(plain);

  PROBE_TRACE trace;
  ProbeTraceReset(&trace);
  PROBE_MARK mark = {&trace, u"notify", nullptr, FALSE};
  // The UEFI specification refuses CheckEvent on this type with EFI_INVALID_PARAMETER, signalled
  // or not, hence one check before the signal and one after.
  EFI_EVENT notify = ProbeMarkEvent(kArea, EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &mark);
  EFI_STATUS onNotify = gBS->CheckEvent(notify);
  gBS->SignalEvent(notify);
  EFI_STATUS onSignalledNotify = gBS->CheckEvent(notify);
  ProbeLine(kArea, u"CheckEvent on an EVT_NOTIFY_SIGNAL event: %r; after it was signalled and ran: %r", onNotify,
            onSignalledNotify);
  ProbeClose(notify);

  const BOOLEAN choices[] = {FALSE, TRUE};
  for (BOOLEAN signalIt : choices) {
    // A fresh note for each pass, so Runs covers just the two checks below: 2 when the function is
    // queued once per check.
    WAIT_NOTE note = {0, signalIt};
    EFI_EVENT wait = nullptr;
    if (EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_WAIT, TPL_CALLBACK, WaitNotify, &note, &wait))) continue;
    EFI_STATUS first = gBS->CheckEvent(wait);
    EFI_STATUS second = gBS->CheckEvent(wait);
    ProbeLine(kArea, u"CheckEvent on an EVT_NOTIFY_WAIT event whose notification %s: %r, then %r; %lu runs",
              signalIt ? u"signals it" : u"does nothing", first, second, UINT64(note.Runs));
    gBS->CloseEvent(wait);
  }
}

// WaitForEvent on a plain event, then (on timer events, which every firmware waits on) with
// several events, a notification event and a raised level.
VOID Wait() {
  EFI_EVENT plain = ProbeMarkEvent(kArea, 0, 0, nullptr);
  // WaitForEvent has no timeout, so the signal must come first or the wait would never return.
  gBS->SignalEvent(plain);
  // 99 lies outside every array used here, so a printed 99 means the call left the index alone.
  UINTN index = 99;
  EFI_STATUS status = gBS->WaitForEvent(1, &plain, &index);
  ProbeLine(kArea, u"WaitForEvent on a signalled plain event: %r index %lu; the event is then %r", status, UINT64(index),
            gBS->CheckEvent(plain));
  ProbeClose(plain);

  // SignalIt has to be TRUE: nothing else signals this event, and the wait would hang.
  WAIT_NOTE note = {0, TRUE};
  EFI_EVENT wait = nullptr;
  gBS->CreateEvent(EVT_NOTIFY_WAIT, TPL_CALLBACK, WaitNotify, &note, &wait);
  index = 99;
  status = gBS->WaitForEvent(1, &wait, &index);
  ProbeLine(kArea, u"WaitForEvent on an EVT_NOTIFY_WAIT event whose notification signals it: %r index %lu", status,
            UINT64(index));
  ProbeClose(wait);

  // No timer is ever set on these, so they become signalled only through the SignalEvent calls
  // below.
  EFI_EVENT pair[2] = {ProbeMarkEvent(kArea, EVT_TIMER, 0, nullptr), ProbeMarkEvent(kArea, EVT_TIMER, 0, nullptr)};
  index = 99;
  gBS->SignalEvent(pair[1]);
  status = gBS->WaitForEvent(2, pair, &index);
  ProbeLine(kArea, u"WaitForEvent on two timer events, the second signalled: %r index %lu", status, UINT64(index));

  gBS->SignalEvent(pair[0]);
  gBS->SignalEvent(pair[1]);
  index = 99;
  status = gBS->WaitForEvent(2, pair, &index);
  // Tells whether the wait cleared only the event it reported. It also clears pair[1].
  EFI_STATUS other = gBS->CheckEvent(pair[1]);
  ProbeLine(kArea, u"WaitForEvent on two, both signalled: %r index %lu; the other is then %r", status, UINT64(index),
            other);

  UINTN runs = 0;
  EFI_EVENT notify = nullptr;
  gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ProbeCountNotify, &runs, &notify);
  // pair[0] was cleared by the wait before, so the firmware cannot finish on it and has to look at
  // the second entry.
  EFI_EVENT withNotify[2] = {pair[0], notify};
  index = 99;
  status = gBS->WaitForEvent(2, withNotify, &index);
  ProbeLine(kArea, u"WaitForEvent with an EVT_NOTIFY_SIGNAL event second: %r index %lu", status, UINT64(index));

  // Signalled beforehand, so a firmware that waits in spite of the raised level returns at once.
  // The check after RestoreTPL then shows whether the refused call consumed the signal.
  gBS->SignalEvent(pair[0]);
  EFI_TPL old = gBS->RaiseTPL(TPL_CALLBACK);
  index = 99;
  status = gBS->WaitForEvent(1, pair, &index);
  gBS->RestoreTPL(old);
  EFI_STATUS stillSignalled = gBS->CheckEvent(pair[0]);
  ProbeLine(kArea, u"WaitForEvent at CALLBACK on a signalled event: %r; the event is then %r", status, stillSignalled);

  index = 99;
  status = gBS->WaitForEvent(0, pair, &index);
  ProbeLine(kArea, u"WaitForEvent on no events: %r", status);
  ProbeClose(notify);
  ProbeClose(pair[0]);
  ProbeClose(pair[1]);
}

VOID Create() {
  EFI_EVENT event = nullptr;
  EFI_STATUS noFunction = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, nullptr, nullptr, &event);
  // The handle is passed on only when creation succeeded, and event is set back to null before
  // each new attempt.
  ProbeClose(EFI_ERROR(noFunction) ? nullptr : event);
  event = nullptr;
  UINTN runs = 0;
  EFI_STATUS atApplication = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_APPLICATION, ProbeCountNotify, &runs, &event);
  ProbeClose(EFI_ERROR(atApplication) ? nullptr : event);
  event = nullptr;
  EFI_STATUS bothKinds =
      gBS->CreateEvent(EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT, TPL_CALLBACK, ProbeCountNotify, &runs, &event);
  ProbeClose(EFI_ERROR(bothKinds) ? nullptr : event);
  ProbeLine(kArea, u"CreateEvent EVT_NOTIFY_SIGNAL without a function: %r; at APPLICATION: %r; signal and wait: %r",
            noFunction, atApplication, bothKinds);
}

// Signalling one member of an event group signals them all. The trace records which notification
// functions ran and in what order.
VOID Groups() {
  PROBE_TRACE trace;
  ProbeTraceReset(&trace);
  PROBE_MARK marks[] = {{&trace, u"group-callback", nullptr, FALSE}, {&trace, u"group-notify", nullptr, FALSE}};
  EFI_EVENT callback = nullptr, notify = nullptr, plain = nullptr;
  EFI_STATUS a = gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ProbeMarkNotify, &marks[0], &gProbeGroupGuid,
                                    &callback);
  // Made second but at the higher level, so the trace tells order by level from order by creation.
  EFI_STATUS b =
      gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, ProbeMarkNotify, &marks[1], &gProbeGroupGuid, &notify);
  EFI_STATUS c = gBS->CreateEventEx(0, 0, nullptr, nullptr, &gProbeGroupGuid, &plain);
  ProbeLine(kArea, u"CreateEventEx into one group: %r %r %r", a, b, c);

  gBS->SignalEvent(callback);
  ProbeLine(kArea, u"SignalEvent on the group's CALLBACK member (made first): ran %s; the plain member is then %r",
            ProbeTraceText(&trace), gBS->CheckEvent(plain));
  ProbeTraceReset(&trace);
  gBS->SignalEvent(notify);
  ProbeLine(kArea, u"SignalEvent on the group's NOTIFY member (made second): ran %s", ProbeTraceText(&trace));
  ProbeTraceReset(&trace);
  ProbeClose(notify);
  // The previous signal reached this member through the group and nobody has checked it since, so
  // this shows whether signalling an already signalled event runs the group again. The CheckEvent
  // that follows clears it for the comparison.
  gBS->SignalEvent(plain);
  ProbeLine(kArea, u"one member closed, SignalEvent on the plain member, still signalled: ran %s", ProbeTraceText(&trace));
  ProbeTraceReset(&trace);
  EFI_STATUS cleared = gBS->CheckEvent(plain);
  gBS->SignalEvent(plain);
  ProbeLine(kArea, u"CheckEvent on the plain member %r, then SignalEvent on it: ran %s; the plain member is then %r",
            cleared, ProbeTraceText(&trace), gBS->CheckEvent(plain));
  ProbeClose(callback);
  ProbeClose(plain);
}

}  // namespace

VOID ProbeEvents() {
  Check();
  Wait();
  Create();
  Groups();
}
