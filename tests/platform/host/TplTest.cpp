/*
 * Checks how task priority levels hold back and release event notifications. Notifier creates an
 * event whose callback, Record, writes the probe's name and the running level into the fixture's
 * log. Tests raise the level, signal events, then restore it and compare the log with the expected
 * order. The fixture closes the events it created before the base class tears down.
 */
#include <string>
#include <vector>

#include "tests/support/FirmwareTest.h"

namespace {

// Each notification records its name and the level it ran at.
struct Log {
  std::vector<std::string> entries;
};
// The event keeps a pointer to its probe, so the probe must live as long as a notification can
// still run.
struct Probe {
  Log *log;
  std::string name;
};

VOID EFIAPI Record(EFI_EVENT, VOID *context) {
  auto *probe = static_cast<Probe *>(context);
  // Raising to the highest level is allowed from any level and returns the one before it, which is
  // how the current level is read here.
  EFI_TPL level = gBS->RaiseTPL(TPL_HIGH_LEVEL);  // the level the notification runs at
  gBS->RestoreTPL(level);
  probe->log->entries.push_back(probe->name + "@" + std::to_string(level));
}

class TplTest : public FirmwareTest {
 protected:
  EFI_EVENT Notifier(EFI_TPL tpl, Probe *probe) {
    EFI_EVENT event = nullptr;
    EXPECT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, tpl, Record, probe, &event), EFI_SUCCESS);
    events.push_back(event);
    return event;
  }
  void TearDown() override {
    for (EFI_EVENT event : events) gBS->CloseEvent(event);
    FirmwareTest::TearDown();
  }
  std::vector<EFI_EVENT> events;
  Log log;
};

TEST_F(TplTest, RaiseReturnsThePreviousLevelAndRestoreGoesBack) {
  EXPECT_EQ(fw.Events().Current(), TPL_APPLICATION);
  EFI_TPL old = gBS->RaiseTPL(TPL_CALLBACK);
  EXPECT_EQ(old, TPL_APPLICATION);
  EXPECT_EQ(gBS->RaiseTPL(TPL_NOTIFY), TPL_CALLBACK);
  gBS->RestoreTPL(TPL_CALLBACK);
  EXPECT_EQ(fw.Events().Current(), TPL_CALLBACK);
  gBS->RestoreTPL(old);
  EXPECT_EQ(fw.Events().Current(), TPL_APPLICATION);
}

TEST_F(TplTest, LoweringRaiseAndRaisingRestoreAreFaults) {
  EFI_TPL old = gBS->RaiseTPL(TPL_NOTIFY);
  gBS->RaiseTPL(TPL_CALLBACK);
  // The faulty raise leaves the level where it was instead of lowering it.
  EXPECT_EQ(fw.Events().Current(), TPL_NOTIFY);
  gBS->RestoreTPL(old);
  // The level is already back at application, so this restore would raise it; it is recorded as a
  // fault and ignored.
  gBS->RestoreTPL(TPL_CALLBACK);
  EXPECT_EQ(fw.Events().Current(), TPL_APPLICATION);
  std::vector<std::string> faults = fw.TakeFaults();
  ASSERT_EQ(faults.size(), 2u);
  EXPECT_NE(faults[0].find("RaiseTPL"), std::string::npos);
  EXPECT_NE(faults[1].find("RestoreTPL"), std::string::npos);
}

TEST_F(TplTest, RestoreRunsHighestLevelFirstAndFifoWithinALevel) {
  Probe c1{&log, "c1"}, n1{&log, "n1"}, c2{&log, "c2"}, n2{&log, "n2"};
  EFI_EVENT ec1 = Notifier(TPL_CALLBACK, &c1), en1 = Notifier(TPL_NOTIFY, &n1);
  EFI_EVENT ec2 = Notifier(TPL_CALLBACK, &c2), en2 = Notifier(TPL_NOTIFY, &n2);

  EFI_TPL old = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  // Signalled as c1, n1, c2, n2 but delivered as n1, n2, c1, c2: level 16 goes before level 8, and
  // signalling order holds within a level.
  for (EFI_EVENT e : {ec1, en1, ec2, en2}) gBS->SignalEvent(e);
  gBS->SignalEvent(ec1);  // already pending: still one notification
  EXPECT_TRUE(log.entries.empty());
  gBS->RestoreTPL(old);
  EXPECT_EQ(log.entries, (std::vector<std::string>{"n1@16", "n2@16", "c1@8", "c2@8"}));
}

TEST_F(TplTest, NotificationsWaitWhileTheLevelIsAtOrAboveTheirs) {
  Probe c{&log, "c"}, n{&log, "n"};
  EFI_EVENT ec = Notifier(TPL_CALLBACK, &c), en = Notifier(TPL_NOTIFY, &n);
  EFI_TPL old = gBS->RaiseTPL(TPL_NOTIFY);
  gBS->SignalEvent(ec);
  // The current level equals this event's own level, and equal is enough to make it wait.
  gBS->SignalEvent(en);
  EXPECT_TRUE(log.entries.empty());
  gBS->RestoreTPL(TPL_CALLBACK);  // drops below NOTIFY only
  EXPECT_EQ(log.entries, (std::vector<std::string>{"n@16"}));
  gBS->RestoreTPL(old);
  EXPECT_EQ(log.entries, (std::vector<std::string>{"n@16", "c@8"}));
}

TEST_F(TplTest, SignalBelowTheEventsLevelNotifiesAtOnce) {
  Probe c{&log, "c"};
  // The notification runs inside SignalEvent, so the log is filled by the time the call returns.
  gBS->SignalEvent(Notifier(TPL_CALLBACK, &c));
  EXPECT_EQ(log.entries, (std::vector<std::string>{"c@8"}));
  EXPECT_EQ(fw.Events().Current(), TPL_APPLICATION);
}

VOID EFIAPI CloseSelf(EFI_EVENT event, VOID *context) {
  ++*static_cast<int *>(context);
  gBS->CloseEvent(event);
}

TEST_F(TplTest, ANotificationMayCloseItsOwnEventAndClosingDropsAPendingOne) {
  int runs = 0;
  EFI_EVENT self = nullptr, pending = nullptr;
  ASSERT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CloseSelf, &runs, &self), EFI_SUCCESS);
  ASSERT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CloseSelf, &runs, &pending), EFI_SUCCESS);
  // Keeps both callbacks waiting, so that one event can be closed between its signal and its
  // delivery.
  EFI_TPL old = gBS->RaiseTPL(TPL_NOTIFY);
  gBS->SignalEvent(self);
  gBS->SignalEvent(pending);
  EXPECT_EQ(gBS->CloseEvent(pending), EFI_SUCCESS);
  gBS->RestoreTPL(old);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(fw.Events().Count(), 1u);  // only the console's WaitForKey is left
}

TEST_F(TplTest, CreateEventChecksItsArguments) {
  EFI_EVENT e = nullptr;
  struct Case {
    const char *name;
    UINT32 type;
    EFI_TPL tpl;
    EFI_EVENT_NOTIFY notify;
  } cases[] = {
      {"signal and wait together", EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT, TPL_CALLBACK, Record},
      {"notify without a function", EVT_NOTIFY_SIGNAL, TPL_CALLBACK, nullptr},
      {"notify at application level", EVT_NOTIFY_SIGNAL, TPL_APPLICATION, Record},
      {"notify at high level", EVT_NOTIFY_WAIT, TPL_HIGH_LEVEL, Record},
      {"unknown type bit", 0x00000400, TPL_CALLBACK, Record},
  };
  // The output pointer is valid in these cases, so the refusal comes from the type, level or
  // function.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(gBS->CreateEvent(c.type, c.tpl, c.notify, nullptr, &e), EFI_INVALID_PARAMETER);
  }
  // A plain timer needs no function or level, which leaves the null output pointer as the reason
  // for refusal.
  EXPECT_EQ(gBS->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

}  // namespace
