/*
 * Checks events, timers, waits and time services against the simulated clock, which tests move
 * with AdvanceTime or Stall and which WaitForEvent moves by itself when it has to wait.
 * Notification functions count their calls through the context pointer, so a test can tell how
 * often and in what order events fired. Events made here go into the fixture's list and are closed
 * in TearDown, because the firmware counts an open event as a leak. Expected clock values rely on
 * the clock starting at zero.
 */
#include <vector>

#include "tests/support/FirmwareTest.h"

namespace {

// UEFI timers count in 100 ns units, ten million to the second.
constexpr UINT64 kSecond = 10000000;

VOID EFIAPI Count(EFI_EVENT, VOID *context) { ++*static_cast<int *>(context); }

class EventTest : public FirmwareTest {
 protected:
  // Without a counter the event gets no notification function. Types with EVT_NOTIFY_SIGNAL need
  // one, which is why some tests pass a counter they never read.
  EFI_EVENT Make(UINT32 type, int *counter = nullptr) {
    EFI_EVENT event = nullptr;
    EXPECT_EQ(gBS->CreateEvent(type, TPL_CALLBACK, counter ? Count : nullptr, counter, &event), EFI_SUCCESS);
    events.push_back(event);
    return event;
  }
  // The events are closed before the base class tears down, so that none is still open by then.
  void TearDown() override {
    for (EFI_EVENT event : events) gBS->CloseEvent(event);
    FirmwareTest::TearDown();
  }
  std::vector<EFI_EVENT> events;
};

TEST_F(EventTest, PeriodicTimerFiresOncePerPeriodAsTheClockAdvances) {
  int ticks = 0;
  EFI_EVENT timer = Make(EVT_TIMER | EVT_NOTIFY_SIGNAL, &ticks);
  ASSERT_EQ(gBS->SetTimer(timer, TimerPeriodic, kSecond), EFI_SUCCESS);
  fw.AdvanceTime(kSecond - 1);
  EXPECT_EQ(ticks, 0);
  fw.AdvanceTime(1);
  EXPECT_EQ(ticks, 1);
  // The clock goes from 1 s to 4.5 s, passing the deadlines at 2, 3 and 4 s: three more ticks,
  // four in all.
  fw.AdvanceTime(3 * kSecond + kSecond / 2);
  EXPECT_EQ(ticks, 4);
  ASSERT_EQ(gBS->SetTimer(timer, TimerCancel, 0), EFI_SUCCESS);
  fw.AdvanceTime(10 * kSecond);
  EXPECT_EQ(ticks, 4);
}

TEST_F(EventTest, RelativeTimerFiresOnceAndStallMovesTheClock) {
  int fired = 0;
  EFI_EVENT timer = Make(EVT_TIMER | EVT_NOTIFY_SIGNAL, &fired);
  ASSERT_EQ(gBS->SetTimer(timer, TimerRelative, 5 * kSecond), EFI_SUCCESS);
  // Five seconds are 5,000,000 microseconds, so this stops one microsecond short of the deadline.
  ASSERT_EQ(gBS->Stall(4999999), EFI_SUCCESS);  // microseconds
  EXPECT_EQ(fired, 0);
  ASSERT_EQ(gBS->Stall(1), EFI_SUCCESS);
  EXPECT_EQ(fired, 1);
  fw.AdvanceTime(60 * kSecond);
  EXPECT_EQ(fired, 1);
}

TEST_F(EventTest, TimersFireInDeadlineOrder) {
  struct Fired {
    std::vector<int> order;
  } fired;
  struct Tag {
    Fired *fired;
    int id;
  } tags[] = {{&fired, 3}, {&fired, 1}, {&fired, 2}};
  // Each delay equals the id of its tag, and the timers are created as 3, 1, 2. The order 1, 2, 3
  // can therefore come only from the deadlines, not from creation order.
  UINT64 delays[] = {3, 1, 2};
  for (int i = 0; i < 3; ++i) {
    EFI_EVENT e = nullptr;
    ASSERT_EQ(gBS->CreateEvent(
                  EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK,
                  [](EFI_EVENT, VOID *c) {
                    auto *tag = static_cast<Tag *>(c);
                    tag->fired->order.push_back(tag->id);
                  },
                  &tags[i], &e),
              EFI_SUCCESS);
    events.push_back(e);
    gBS->SetTimer(e, TimerRelative, delays[i] * kSecond);
  }
  fw.AdvanceTime(10 * kSecond);
  EXPECT_EQ(fired.order, (std::vector<int>{1, 2, 3}));
}

TEST_F(EventTest, CheckEventSucceedsOnceOnAnExpiredTimer) {
  EFI_EVENT timer = Make(EVT_TIMER);
  ASSERT_EQ(gBS->SetTimer(timer, TimerRelative, kSecond), EFI_SUCCESS);
  EXPECT_EQ(gBS->CheckEvent(timer), EFI_NOT_READY);
  fw.AdvanceTime(kSecond);
  EXPECT_EQ(gBS->CheckEvent(timer), EFI_SUCCESS);
  // A successful check clears the signalled state, and a relative timer does not fire again.
  EXPECT_EQ(gBS->CheckEvent(timer), EFI_NOT_READY);
  int unused = 0;
  // A notify-signal event cannot be polled, and an event without EVT_TIMER cannot be given a
  // timer.
  EXPECT_EQ(gBS->CheckEvent(Make(EVT_NOTIFY_SIGNAL, &unused)), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gBS->SetTimer(Make(0), TimerRelative, 1), EFI_INVALID_PARAMETER);
}

TEST_F(EventTest, WaitForEventAdvancesTheClockToTheTimer) {
  EFI_EVENT idle = Make(0);
  EFI_EVENT timer = Make(EVT_TIMER);
  ASSERT_EQ(gBS->SetTimer(timer, TimerRelative, 50 * kSecond), EFI_SUCCESS);
  EFI_EVENT both[] = {idle, timer};
  UINTN index = 99;
  ASSERT_EQ(gBS->WaitForEvent(2, both, &index), EFI_SUCCESS);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(fw.Now(), 50 * kSecond);
}

TEST_F(EventTest, WaitForEventRunsIdleHooksBeforeMovingTheClock) {
  EFI_EVENT delivered = Make(0);
  int calls = 0;
  int hook = fw.Events().AddIdleHook([&] {
    // Returning false tells the wait that nothing was delivered, so the clock moves on to the next
    // timer. The first two calls do that, one second each, and the third signals the event, which
    // gives 3 calls and a time of 2 seconds.
    if (++calls < 3) return false;
    gBS->SignalEvent(delivered);
    return true;
  });
  // A far timer keeps the wait alive until the hook delivers.
  EFI_EVENT far = Make(EVT_TIMER);
  gBS->SetTimer(far, TimerPeriodic, kSecond);
  UINTN index = 99;
  ASSERT_EQ(gBS->WaitForEvent(1, &delivered, &index), EFI_SUCCESS);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(fw.Now(), 2 * kSecond);
  fw.Events().RemoveIdleHook(hook);
}

TEST_F(EventTest, WaitThatCanNeverEndFailsLoudlyInsteadOfHanging) {
  EFI_EVENT never = Make(0);
  UINTN index = 0;
  // With no timer set and no hook to deliver anything, nothing could ever signal this event.
  EXPECT_EQ(gBS->WaitForEvent(1, &never, &index), EFI_ABORTED);
  // Taking the faults also removes them, so the second wait below again leaves exactly one.
  ASSERT_EQ(fw.TakeFaults().size(), 1u);

  // A periodic timer that never concerns the waiter: the wait gives up at its limit.
  fw.Events().SetWaitLimit(100 * kSecond);
  EFI_EVENT tick = Make(EVT_TIMER);
  gBS->SetTimer(tick, TimerPeriodic, kSecond);
  EXPECT_EQ(gBS->WaitForEvent(1, &never, &index), EFI_ABORTED);
  EXPECT_EQ(fw.TakeFaults().size(), 1u);
  // The wait may overshoot its 100 second limit by at most one timer period.
  EXPECT_LE(fw.Now(), 101 * kSecond);
}

TEST_F(EventTest, WaitForEventOnlyAtApplicationLevelAndNotOnNotifySignal) {
  int unused = 0;
  EFI_EVENT notify = Make(EVT_NOTIFY_SIGNAL, &unused);
  UINTN index = 0;
  EXPECT_EQ(gBS->WaitForEvent(1, &notify, &index), EFI_INVALID_PARAMETER);
  EFI_EVENT plain = Make(0);
  // WaitForEvent is allowed only at TPL_APPLICATION, so one level above is enough to have it
  // refused.
  EFI_TPL old = gBS->RaiseTPL(TPL_CALLBACK);
  EXPECT_EQ(gBS->WaitForEvent(1, &plain, &index), EFI_UNSUPPORTED);
  gBS->RestoreTPL(old);
}

VOID EFIAPI SignalWhenAsked(EFI_EVENT event, VOID *context) {
  int *asked = static_cast<int *>(context);
  // Stays silent on the first check and signals on the second, so the test can see the
  // notification run once per check.
  if (++*asked == 2) gBS->SignalEvent(event);
}

TEST_F(EventTest, WaitNotificationRunsWhenCheckedUntilItSignals) {
  int asked = 0;
  EFI_EVENT event = nullptr;
  ASSERT_EQ(gBS->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, SignalWhenAsked, &asked, &event), EFI_SUCCESS);
  events.push_back(event);
  EXPECT_EQ(gBS->CheckEvent(event), EFI_NOT_READY);
  EXPECT_EQ(gBS->CheckEvent(event), EFI_SUCCESS);
  EXPECT_EQ(asked, 2);
  gBS->SignalEvent(event);
  EXPECT_EQ(gBS->CheckEvent(event), EFI_SUCCESS);  // already signalled: no notification
  EXPECT_EQ(asked, 2);
}

TEST_F(EventTest, SignallingOneMemberSignalsTheWholeGroup) {
  static constexpr EFI_GUID kGroup = {0x1d4d6ff3, 0x52b0, 0x4c0b, {1, 2, 3, 4, 5, 6, 7, 8}};
  int a = 0, b = 0, outsider = 0;
  EFI_EVENT ea = nullptr, eb = nullptr;
  ASSERT_EQ(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Count, &a, &kGroup, &ea), EFI_SUCCESS);
  ASSERT_EQ(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Count, &b, &kGroup, &eb), EFI_SUCCESS);
  events.insert(events.end(), {ea, eb});
  Make(EVT_NOTIFY_SIGNAL, &outsider);
  gBS->SignalEvent(eb);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(outsider, 0);
}

TEST_F(EventTest, MonotonicCountAndTimeMoveForward) {
  UINT64 first = 0, second = 0;
  ASSERT_EQ(gBS->GetNextMonotonicCount(&first), EFI_SUCCESS);
  ASSERT_EQ(gBS->GetNextMonotonicCount(&second), EFI_SUCCESS);
  EXPECT_GT(second, first);
  // One day plus 3661 seconds is 1 day, 1 hour, 1 minute and 1 second, and 5 units of 100 ns are
  // 500 ns. Counted from midnight on 1 January 2024 that gives 2 January, 01:01:01.
  fw.AdvanceTime(UINT64(86400 + 3661) * kSecond + 5);
  EFI_TIME time{};
  ASSERT_EQ(gRT->GetTime(&time, nullptr), EFI_SUCCESS);
  EXPECT_EQ(time.Year, 2024);
  EXPECT_EQ(time.Month, 1);
  EXPECT_EQ(time.Day, 2);
  EXPECT_EQ(time.Hour, 1);
  EXPECT_EQ(time.Minute, 1);
  EXPECT_EQ(time.Second, 1);
  EXPECT_EQ(time.Nanosecond, 500u);
}

}  // namespace

TEST_F(EventTest, AnEventLeftOpenIsReportedAsALeak) {
  EFI_EVENT event = nullptr;
  // Created directly and not through Make, because TearDown would otherwise close it a second
  // time.
  ASSERT_EQ(gBS->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &event), EFI_SUCCESS);
  ::testing::AssertionResult clean = FirmwareClean();
  EXPECT_FALSE(clean);
  EXPECT_NE(std::string(clean.message()).find("1 event(s) still open"), std::string::npos) << clean.message();
  gBS->CloseEvent(event);
  EXPECT_TRUE(FirmwareClean());
}
