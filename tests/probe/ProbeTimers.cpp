// One-shot and periodic timers: when they signal, what a missed period does, cancel and
// re-arm. Waits are long beside a real firmware's tick, so the counts do not depend on how
// busy the machine is.
#include "lib/base/Base.h"
#include "lib/print/Print.h"
#include "tests/probe/FirmwareProbe.h"
#include "tests/probe/ProbeSupport.h"

namespace {

constexpr const CHAR16 *kArea = u"timer";
constexpr UINT64 kPeriod = 100 * PROBE_MS;

// A count of periodic notifications against the periods that passed: "one per period" when
// it is off by one at most (a busy machine moves a real firmware's clock past a period's end
// now and then), the number otherwise.
const CHAR16 *PerPeriod(UINTN Count, UINTN Periods, CHAR16 (&Text)[24]) {
  if (Count + 1 >= Periods && Count <= Periods + 1) return u"one per period";
  PrintUtf16(Text, sizeof(Text), u"%lu", UINT64(Count));
  return Text;
}

// Waits on a fresh one-shot timer of Milliseconds: time passes inside WaitForEvent.
VOID WaitMs(UINTN Milliseconds) {
  EFI_EVENT timer = nullptr;
  if (EFI_ERROR(gBS->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer))) return;
  gBS->SetTimer(timer, TimerRelative, Milliseconds * PROBE_MS);
  UINTN index = 0;
  gBS->WaitForEvent(1, &timer, &index);
  gBS->CloseEvent(timer);
}

VOID OneShot() {
  EFI_EVENT timer = nullptr;
  if (EFI_ERROR(gBS->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer))) return;
  gBS->SetTimer(timer, TimerRelative, 50 * PROBE_MS);
  EFI_STATUS before = gBS->CheckEvent(timer);
  ProbeStallMs(80);
  EFI_STATUS after = gBS->CheckEvent(timer);
  EFI_STATUS again = gBS->CheckEvent(timer);
  ProbeStallMs(120);
  EFI_STATUS later = gBS->CheckEvent(timer);
  ProbeLine(kArea, u"one-shot 50 ms, CheckEvent: at once %r, after Stall(80 ms) %r, again %r, 120 ms later %r", before,
            after, again, later);

  gBS->SetTimer(timer, TimerRelative, 0);
  EFI_STATUS zeroAtOnce = gBS->CheckEvent(timer);
  ProbeStallMs(30);
  EFI_STATUS zeroLater = gBS->CheckEvent(timer);
  ProbeLine(kArea, u"one-shot 0, CheckEvent: at once %r, after Stall(30 ms) %r", zeroAtOnce, zeroLater);
  gBS->CloseEvent(timer);
}

// The counts of a periodic notification timer, each taken as the step ends.
VOID Periodic() {
  UINTN count = 0;
  EFI_EVENT timer = nullptr;
  if (EFI_ERROR(gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ProbeCountNotify, &count, &timer)))
    return;
  gBS->SetTimer(timer, TimerPeriodic, kPeriod);
  WaitMs(1050);
  CHAR16 text[3][24];
  ProbeLine(kArea, u"periodic 100 ms during a 1050 ms WaitForEvent: %s", PerPeriod(count, 10, text[0]));

  // Periods that pass while nothing enters the firmware's event code.
  count = 0;
  gBS->SetTimer(timer, TimerPeriodic, kPeriod);
  ProbeStallMs(350);
  UINTN afterStall = count;
  EFI_EVENT idle = nullptr;
  gBS->CreateEvent(0, 0, nullptr, nullptr, &idle);
  gBS->CheckEvent(idle);
  UINTN afterCheck = count;
  WaitMs(30);
  ProbeLine(kArea, u"periodic 100 ms re-armed, Stall(350 ms): %s during it, %s after one CheckEvent, %s 30 ms later",
            PerPeriod(afterStall, 3, text[0]), PerPeriod(afterCheck, 3, text[1]), PerPeriod(count, 3, text[2]));

  gBS->SetTimer(timer, TimerCancel, 0);
  count = 0;
  WaitMs(250);
  ProbeLine(kArea, u"periodic cancelled: %lu notifications in 250 ms", UINT64(count));

  count = 0;
  gBS->SetTimer(timer, TimerPeriodic, kPeriod);
  EFI_STATUS status = gBS->SetTimer(timer, TimerRelative, 200 * PROBE_MS);
  WaitMs(450);
  ProbeLine(kArea, u"periodic re-armed as one-shot 200 ms (%r): %lu notifications in 450 ms", status, UINT64(count));

  count = 0;
  gBS->SetTimer(timer, TimerPeriodic, kPeriod);
  gBS->CloseEvent(timer);
  WaitMs(250);
  ProbeLine(kArea, u"periodic closed while armed: %lu notifications in 250 ms", UINT64(count));
  gBS->CloseEvent(idle);
}

// A periodic timer without a notification: its signalled state is a flag, not a count.
VOID PeriodicWithoutNotification() {
  EFI_EVENT timer = nullptr;
  if (EFI_ERROR(gBS->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer))) return;
  gBS->SetTimer(timer, TimerPeriodic, kPeriod);
  WaitMs(250);
  EFI_STATUS first = gBS->CheckEvent(timer);
  EFI_STATUS second = gBS->CheckEvent(timer);
  UINTN index = 99;
  EFI_STATUS waited = gBS->WaitForEvent(1, &timer, &index);
  ProbeLine(kArea, u"periodic EVT_TIMER after 250 ms: CheckEvent %r then %r; WaitForEvent %r index %lu", first, second,
            waited, UINT64(index));
  EFI_STATUS invalid = gBS->SetTimer(timer, EFI_TIMER_DELAY(3), kPeriod);
  gBS->CloseEvent(timer);

  EFI_EVENT plain = nullptr;
  gBS->CreateEvent(0, 0, nullptr, nullptr, &plain);
  EFI_STATUS notTimer = gBS->SetTimer(plain, TimerRelative, kPeriod);
  gBS->CloseEvent(plain);
  ProbeLine(kArea, u"SetTimer with an unknown type: %r; on an event without EVT_TIMER: %r", invalid, notTimer);
}

}  // namespace

VOID ProbeTimers() {
  OneShot();
  Periodic();
  PeriodicWithoutNotification();
}
