// The deferred procedure call driver: order, levels, dispatch during dispatch, running by
// itself when the level drops, bad input and unloading.
#include <uefi/protocol/DeferredCall.h>

#include <utility>
#include <vector>

#include "lib/base/Globals.h"
#include "net/lib/NetDpc.h"
#include "platform/drivers/dpc/DpcDriver.h"
#include "tests/support/FirmwareTest.h"

namespace {

EFI_TPL CurrentTpl() {
  EFI_TPL tpl = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  gBS->RestoreTPL(tpl);
  return tpl;
}

class DpcDriverTest : public FirmwareTest {
 protected:
  void SetUp() override {
    image = fw.CreateImageHandle();
    fw.Images().MarkStarted(image);
    ASSERT_EQ(DpcDriverEntry(image, systemTable), EFI_SUCCESS);
    ASSERT_EQ(DpcLibInit(), EFI_SUCCESS);
  }
  void TearDown() override {
    EXPECT_EQ(fw.Images().Unload(image), EFI_SUCCESS);
    FirmwareTest::TearDown();
  }

  struct Call {
    DpcDriverTest *test;
    char name;
    EFI_TPL queueNext = 0;  // a procedure to queue from inside this one, at this level
    Call *next = nullptr;
  };
  static VOID EFIAPI Record(VOID *Context) {
    auto *call = static_cast<Call *>(Context);
    call->test->ran.emplace_back(call->name, CurrentTpl());
    if (call->next != nullptr) EXPECT_EQ(DpcQueue(call->queueNext, Record, call->next), EFI_SUCCESS);
  }
  EFI_STATUS Queue(EFI_TPL tpl, Call *call) { return DpcQueue(tpl, Record, call); }

  EFI_HANDLE image = nullptr;
  std::vector<std::pair<char, EFI_TPL>> ran;
};

TEST_F(DpcDriverTest, DispatchRunsOnlyLevelsAtOrAboveTheCurrentOneTheRestRunWhenTheLevelDrops) {
  Call a{this, 'a'}, b{this, 'b'}, c{this, 'c'}, d{this, 'd'};
  EFI_TPL old = gBS->RaiseTPL(TPL_NOTIFY);
  ASSERT_EQ(Queue(TPL_CALLBACK, &a), EFI_SUCCESS);
  ASSERT_EQ(Queue(6, &d), EFI_SUCCESS);
  ASSERT_EQ(Queue(TPL_CALLBACK, &b), EFI_SUCCESS);
  ASSERT_EQ(Queue(TPL_NOTIFY, &c), EFI_SUCCESS);
  EXPECT_TRUE(ran.empty());  // nothing runs by itself at or above its own level

  EXPECT_EQ(DpcDispatch(), EFI_SUCCESS);
  ASSERT_EQ(ran.size(), 1u);
  EXPECT_EQ(ran[0], std::make_pair('c', TPL_NOTIFY));
  EXPECT_EQ(DpcDispatch(), EFI_NOT_FOUND);

  // Down to the application level: highest level first, queuing order within one, each at
  // its own level, with no one calling DispatchCalls.
  gBS->RestoreTPL(old);
  EXPECT_EQ(ran, (std::vector<std::pair<char, EFI_TPL>>{
                     {'c', TPL_NOTIFY}, {'a', TPL_CALLBACK}, {'b', TPL_CALLBACK}, {'d', 6}}));
  EXPECT_EQ(DpcDispatch(), EFI_NOT_FOUND);
}

// A dispatch that finds nothing queued changes no level: on real firmware each change walks
// the live events. One that finds work changes it as before.
TEST_F(DpcDriverTest, ADispatchOfNothingChangesNoLevel) {
  const uint64_t raises = fw.Calls().raiseTpl;
  EXPECT_EQ(DpcDispatch(), EFI_NOT_FOUND);
  EXPECT_EQ(fw.Calls().raiseTpl, raises);

  Call a{this, 'a'};
  EFI_TPL old = gBS->RaiseTPL(TPL_CALLBACK);
  ASSERT_EQ(Queue(TPL_CALLBACK, &a), EFI_SUCCESS);
  const uint64_t before = fw.Calls().raiseTpl;
  EXPECT_EQ(DpcDispatch(), EFI_SUCCESS);
  EXPECT_GT(fw.Calls().raiseTpl, before);
  EXPECT_EQ(ran, (std::vector<std::pair<char, EFI_TPL>>{{'a', TPL_CALLBACK}}));
  gBS->RestoreTPL(old);
}

// A procedure at the dispatching level, with nothing queued after it, costs one level change
// (down to it from TPL_HIGH_LEVEL and up again), whether the dispatch is called or runs from the
// level's notification as the level drops; one that queues another at its level still has it
// run in the same dispatch.
TEST_F(DpcDriverTest, AProcedureAtTheDispatchingLevelCostsOneLevelChange) {
  struct Counted {
    int runs = 0;
    bool queueAnother = false;
    static VOID EFIAPI Run(VOID *Context) {
      auto *self = static_cast<Counted *>(Context);
      self->runs++;
      if (self->queueAnother) {
        self->queueAnother = false;
        EXPECT_EQ(DpcQueue(TPL_CALLBACK, Run, self), EFI_SUCCESS);
      }
    }
  } counted;
  auto raisesDuring = [&](auto &&what) {
    const uint64_t before = fw.Calls().raiseTpl;
    what();
    return fw.Calls().raiseTpl - before;
  };
  EFI_TPL old = gBS->RaiseTPL(TPL_CALLBACK);
  ASSERT_EQ(DpcQueue(TPL_CALLBACK, Counted::Run, &counted), EFI_SUCCESS);
  EXPECT_EQ(raisesDuring([] { EXPECT_EQ(DpcDispatch(), EFI_SUCCESS); }), 1u);
  EXPECT_EQ(counted.runs, 1);
  EXPECT_EQ(CurrentTpl(), TPL_CALLBACK);

  ASSERT_EQ(DpcQueue(TPL_CALLBACK, Counted::Run, &counted), EFI_SUCCESS);
  EXPECT_EQ(raisesDuring([&] { gBS->RestoreTPL(old); }), 1u);
  EXPECT_EQ(counted.runs, 2);
  EXPECT_EQ(CurrentTpl(), TPL_APPLICATION);

  old = gBS->RaiseTPL(TPL_CALLBACK);
  counted.queueAnother = true;
  ASSERT_EQ(DpcQueue(TPL_CALLBACK, Counted::Run, &counted), EFI_SUCCESS);
  EXPECT_EQ(DpcDispatch(), EFI_SUCCESS);
  EXPECT_EQ(counted.runs, 4);
  EXPECT_EQ(DpcDispatch(), EFI_NOT_FOUND);
  gBS->RestoreTPL(old);
}

TEST_F(DpcDriverTest, ProceduresQueuedDuringADispatchRunInTheSameDispatch) {
  Call third{this, '3'};
  Call second{this, '2', TPL_CALLBACK, &third};
  Call first{this, '1', TPL_CALLBACK, &second};
  EFI_TPL old = gBS->RaiseTPL(TPL_CALLBACK);
  ASSERT_EQ(Queue(TPL_CALLBACK, &first), EFI_SUCCESS);
  EXPECT_EQ(DpcDispatch(), EFI_SUCCESS);
  EXPECT_EQ(ran.size(), 3u);
  EXPECT_EQ(DpcDispatch(), EFI_NOT_FOUND);
  gBS->RestoreTPL(old);
  EXPECT_EQ(CurrentTpl(), TPL_APPLICATION);
}

TEST_F(DpcDriverTest, AProcedureAboveTheCurrentLevelRunsAtOnce) {
  Call a{this, 'a'};
  EFI_TPL old = gBS->RaiseTPL(TPL_CALLBACK);
  ASSERT_EQ(Queue(TPL_NOTIFY, &a), EFI_SUCCESS);
  ASSERT_EQ(ran.size(), 1u);
  EXPECT_EQ(ran[0].second, TPL_NOTIFY);
  EXPECT_EQ(CurrentTpl(), TPL_CALLBACK);
  gBS->RestoreTPL(old);
}

// What the network drivers do: a TPL_NOTIFY completion queues work at TPL_CALLBACK.
TEST_F(DpcDriverTest, WorkQueuedFromANotifyNotificationRunsOnceTheLevelFallsBelowCallback) {
  struct Ctx {
    DpcDriverTest *test;
    Call call;
  } ctx{this, {this, 'n'}};
  EFI_EVENT event = nullptr;
  ASSERT_EQ(gBS->CreateEvent(
                EVT_NOTIFY_SIGNAL, TPL_NOTIFY,
                [](EFI_EVENT, VOID *c) { DpcQueue(TPL_CALLBACK, Record, &static_cast<Ctx *>(c)->call); }, &ctx, &event),
            EFI_SUCCESS);
  EFI_TPL old = gBS->RaiseTPL(TPL_CALLBACK);
  gBS->SignalEvent(event);
  EXPECT_TRUE(ran.empty());
  gBS->RestoreTPL(old);
  ASSERT_EQ(ran.size(), 1u);
  EXPECT_EQ(ran[0], std::make_pair('n', TPL_CALLBACK));
  gBS->CloseEvent(event);
}

TEST_F(DpcDriverTest, BadLevelsAndNullProceduresAreRefused) {
  Call a{this, 'a'};
  for (EFI_TPL tpl : {EFI_TPL(0), TPL_APPLICATION, EFI_TPL(17), TPL_HIGH_LEVEL, EFI_TPL(1000)})
    EXPECT_EQ(Queue(tpl, &a), EFI_INVALID_PARAMETER) << tpl;
  EXPECT_EQ(DpcQueue(TPL_CALLBACK, nullptr, &a), EFI_INVALID_PARAMETER);
  for (EFI_TPL tpl = TPL_APPLICATION + 1; tpl <= TPL_NOTIFY; ++tpl) EXPECT_EQ(Queue(tpl, &a), EFI_SUCCESS) << tpl;
  EXPECT_EQ(ran.size(), size_t(TPL_NOTIFY - TPL_APPLICATION));
}

TEST_F(DpcDriverTest, OutOfMemoryQueuesNothing) {
  Call a{this, 'a'};
  EFI_TPL old = gBS->RaiseTPL(TPL_CALLBACK);
  // The prepared entries take no memory; the call past them does.
  const uint64_t attempts = fw.Allocations().Attempts();
  for (UINTN i = 0; i < DPC_PREPARED_ENTRIES; ++i) ASSERT_EQ(Queue(TPL_CALLBACK, &a), EFI_SUCCESS) << i;
  EXPECT_EQ(fw.Allocations().Attempts(), attempts);
  fw.Allocations().FailNth(1);
  EXPECT_EQ(Queue(TPL_CALLBACK, &a), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(fw.Allocations().InjectedFailures(), 1u);
  fw.Allocations().ClearFailures();
  Call b{this, 'b'};
  EXPECT_EQ(Queue(TPL_CALLBACK, &b), EFI_SUCCESS) << "past the prepared entries, pool memory serves";
  EXPECT_EQ(DpcDispatch(), EFI_SUCCESS);
  gBS->RestoreTPL(old);
  ASSERT_EQ(ran.size(), DPC_PREPARED_ENTRIES + 1) << "the refused call was not queued";
  EXPECT_EQ(ran.back().first, 'b');
  // Dispatched, the entries serve again without memory.
  const uint64_t again = fw.Allocations().Attempts();
  EXPECT_EQ(Queue(TPL_CALLBACK, &a), EFI_SUCCESS);
  EXPECT_EQ(fw.Allocations().Attempts(), again);
  EXPECT_EQ(ran.size(), DPC_PREPARED_ENTRIES + 2);
}

TEST_F(DpcDriverTest, InstallsOnceAndUnloadDropsWhatIsQueued) {
  EFI_HANDLE second = fw.CreateImageHandle();
  EXPECT_EQ(DpcDriverEntry(second, systemTable), EFI_ALREADY_STARTED);
  fw.Images().Unload(second);

  Call a{this, 'a'};
  EFI_TPL old = gBS->RaiseTPL(TPL_NOTIFY);
  ASSERT_EQ(Queue(TPL_CALLBACK, &a), EFI_SUCCESS);
  EXPECT_EQ(DpcDriverUnload(image), EFI_SUCCESS);
  gBS->RestoreTPL(old);
  EXPECT_TRUE(ran.empty());
  VOID *protocol = nullptr;
  EXPECT_EQ(gBS->LocateProtocol(&gDeferredCallProtocolGuid, nullptr, &protocol), EFI_NOT_FOUND);
  EXPECT_EQ(DpcLibInit(), EFI_NOT_FOUND);
  EXPECT_EQ(DpcQueue(TPL_CALLBACK, Record, &a), EFI_NOT_FOUND);
  EXPECT_EQ(DpcDispatch(), EFI_NOT_FOUND);
  // Loaded again, it works again (the fixture unloads this one).
  ASSERT_EQ(DpcDriverEntry(image, systemTable), EFI_SUCCESS);
  ASSERT_EQ(DpcLibInit(), EFI_SUCCESS);
}

}  // namespace
