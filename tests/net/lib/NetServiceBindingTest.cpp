// The service-binding skeleton with a toy driver of the tests' own: children made from the
// template and recorded under the parent, torn down at TPL_CALLBACK, another service's child
// refused, a destroy re-entered from a consumer's Stop, a consumer that will not let go, the
// stop of named children and of the whole service, the answer when the binding is gone, and
// allocation failures.
#include "net/lib/NetServiceBinding.h"

#include <functional>
#include <vector>

#include "lib/base/Base.h"
#include "tests/net/lib/NetToyService.h"
#include "tests/support/FirmwareTest.h"

namespace {

using namespace nettoy;

// What the hooks saw: which hook, and the level it ran at.
struct HOOK_CALL {
  const char *hook;
  EFI_TPL level;
};
// Global because the hooks are plain function pointers that get no test object. The entries stand
// in the order the hooks ran, and SetUp empties the list for each test.
std::vector<HOOK_CALL> gCalls;

// UEFI has no call that reads the current level, but RaiseTPL returns the one it replaces. Going
// to TPL_HIGH_LEVEL is allowed from any level, and the restore puts the old level back before
// returning.
EFI_TPL CurrentLevel() {
  EFI_TPL level = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  gBS->RestoreTPL(level);
  return level;
}

// Sets a field the template does not cover, so a test can see that the hook was handed the very
// record it later finds from the child's protocol.
VOID ToyInit(VOID *, VOID *Child) {
  static_cast<TOY_CHILD *>(Child)->Initialised = 1;
  gCalls.push_back({"init", CurrentLevel()});
}
VOID ToyTearDown(VOID *, VOID *) { gCalls.push_back({"teardown", CurrentLevel()}); }
// Wiping the signature leaves a lasting mark on the service, which the stop test reads to see that
// the release reached this record.
VOID ToyRelease(VOID *Service) {
  gCalls.push_back({"release", CurrentLevel()});
  static_cast<TOY_SERVICE *>(Service)->Signature = 0;
}

EFI_STATUS EFIAPI ToyCreate(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *Child);
EFI_STATUS EFIAPI ToyDestroy(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE Child);

// The lambda runs at compile time: it takes the bare layout and fills in three hooks. The hooks
// left null in ToyLayout stay null, so the skeleton has to cope with their absence.
constexpr NET_SERVICE_CLASS kToyClass = [] {
  NET_SERVICE_CLASS toy = ToyLayout();
  toy.ChildInit = ToyInit;
  toy.ChildTearDown = ToyTearDown;
  toy.ServiceRelease = ToyRelease;
  return toy;
}();

// The protocol's functions receive only This, so these two wrappers supply the class that tells
// the skeleton where the fields of a toy record are.
EFI_STATUS EFIAPI ToyCreate(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *Child) {
  return NetServiceCreateChild(&kToyClass, This, Child);
}
EFI_STATUS EFIAPI ToyDestroy(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE Child) {
  return NetServiceDestroyChild(&kToyClass, This, Child);
}

// A driver of the test's that holds a child BY_DRIVER; its Stop does what the test says.
struct Consumer {
  // Must stay the first member, since From turns the protocol's address straight back into the
  // Consumer. The two null handles are filled in by ConsumerHolds, once the handle exists.
  EFI_DRIVER_BINDING_PROTOCOL binding{Supported, Start, Stop, 1, nullptr, nullptr};
  std::function<EFI_STATUS(EFI_HANDLE)> onStop;
  static Consumer *From(EFI_DRIVER_BINDING_PROTOCOL *b) { return reinterpret_cast<Consumer *>(b); }
  // Supported and Start both refuse, so connecting controllers never attaches this driver; it
  // holds a child only when a test calls ConsumerHolds.
  static EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *) {
    return EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *) {
    return EFI_UNSUPPORTED;
  }
  // The firmware calls this when it disconnects the consumer, for instance because a protocol it
  // holds BY_DRIVER is being uninstalled. onStop must be set by then, as calling an empty
  // std::function throws.
  static EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN, EFI_HANDLE *) {
    return From(This)->onStop(Controller);
  }
};

class NetServiceBindingTest : public FirmwareTest {
 protected:
  // Sets up two complete services of the same class, each on its own controller, so that a test
  // can offer a child of one to the other.
  void SetUp() override {
    gCalls.clear();
    for (Toy *toy : {&a, &b}) {
      toy->service.Signature = kServiceSignature;
      toy->service.Binding = {ToyCreate, ToyDestroy};
      toy->service.Image = imageHandle;
      ListInitHead(&toy->service.Children);
      // Controller is still null here, so the firmware creates a handle and writes it back into
      // the service.
      ASSERT_EQ(gBS->InstallProtocolInterface(&toy->service.Controller, &kToyParent, EFI_NATIVE_INTERFACE, &toy->parent),
                EFI_SUCCESS);
      // The install call takes the handle by address; a copy keeps the service's own field out of
      // its reach.
      EFI_HANDLE handle = toy->service.Controller;
      ASSERT_EQ(gBS->InstallProtocolInterface(&handle, &kToyBinding, EFI_NATIVE_INTERFACE, &toy->service.Binding),
                EFI_SUCCESS);
    }
  }
  void TearDown() override {
    for (Toy *toy : {&a, &b}) {
      // Zero handles means every child that is left. They go first because each one holds the
      // parent protocol open, and that protocol is uninstalled just below.
      NetServiceDestroyChildren(&kToyClass, &toy->service, 0, nullptr);
      // The result is not looked at: after a test that stopped the whole service the binding is
      // already gone.
      gBS->UninstallProtocolInterface(toy->service.Controller, &kToyBinding, &toy->service.Binding);
      gBS->UninstallProtocolInterface(toy->service.Controller, &kToyParent, &toy->parent);
    }
    // Null unless the test called ConsumerHolds, in which case there is no driver binding to take
    // away.
    if (consumerHandle != nullptr)
      gBS->UninstallProtocolInterface(consumerHandle, &gEfiDriverBindingProtocolGuid, &consumer.binding);
    FirmwareTest::TearDown();
  }

  // Goes through the service's own binding as an outside caller would. The handle is null on
  // entry, which asks for a new one to be made for the child.
  EFI_HANDLE NewChild(TOY_SERVICE &service) {
    EFI_HANDLE child = nullptr;
    EXPECT_EQ(service.Binding.CreateChild(&service.Binding, &child), EFI_SUCCESS);
    return child;
  }
  // Null means the handle does not carry the protocol, or no longer exists; the tests read that as
  // the child being gone.
  static TOY_PROTOCOL *ProtocolOn(EFI_HANDLE child) {
    VOID *p = nullptr;
    return EFI_ERROR(gBS->HandleProtocol(child, &kToyProtocol, &p)) ? nullptr : static_cast<TOY_PROTOCOL *>(p);
  }
  // The consumer opens the child BY_DRIVER, as an upper driver's Start would.
  void ConsumerHolds(EFI_HANDLE child) {
    // The driver binding is installed on the first call only; later calls reuse the same handle as
    // the agent that opens the child.
    if (consumerHandle == nullptr) {
      consumer.binding.ImageHandle = imageHandle;
      ASSERT_EQ(gBS->InstallProtocolInterface(&consumerHandle, &gEfiDriverBindingProtocolGuid, EFI_NATIVE_INTERFACE,
                                              &consumer.binding),
                EFI_SUCCESS);
      consumer.binding.DriverBindingHandle = consumerHandle;
    }
    VOID *p = nullptr;
    ASSERT_EQ(gBS->OpenProtocol(child, &kToyProtocol, &p, consumerHandle, child, EFI_OPEN_PROTOCOL_BY_DRIVER),
              EFI_SUCCESS);
  }
  // Closes what ConsumerHolds opened. Agent and controller must be the same pair as in that open,
  // or the firmware finds no matching entry to remove.
  EFI_STATUS Release(EFI_HANDLE child) { return gBS->CloseProtocol(child, &kToyProtocol, consumerHandle, child); }
  // Calls the skeleton as a driver's Stop would, with a driver binding of which only the handle is
  // filled in. The defaults, no handles at all, ask for the whole service to be stopped; a count
  // above zero names single children.
  EFI_STATUS Stop(TOY_SERVICE &service, UINTN count = 0, EFI_HANDLE *handles = nullptr) {
    EFI_DRIVER_BINDING_PROTOCOL driver{};
    driver.DriverBindingHandle = imageHandle;
    return NetServiceStop(&kToyClass, &driver, service.Controller, count, handles);
  }

  struct Toy {
    TOY_SERVICE service{};
    UINT64 parent = 0;
  };
  Toy a, b;
  Consumer consumer;
  EFI_HANDLE consumerHandle = nullptr;
};

TEST_F(NetServiceBindingTest, AChildIsBuiltFromTheTemplateRecordedUnderItsParentAndTornDownAtCallback) {
  EFI_HANDLE child = NewChild(a.service);
  TOY_PROTOCOL *protocol = ProtocolOn(child);
  ASSERT_NE(protocol, nullptr);
  EXPECT_EQ(protocol->Magic, kTemplate.Magic);
  // The protocol is embedded in the child's record, so the record is found by stepping back from
  // the interface pointer by the member's offset.
  TOY_CHILD *record = RECORD_FROM(protocol, TOY_CHILD, Protocol, kChildSignature);
  EXPECT_EQ(record->Service, &a.service);
  EXPECT_EQ(record->Handle, child);
  EXPECT_EQ(record->Initialised, 1);
  EXPECT_EQ(a.service.ChildCount, 1u);

  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *opens = nullptr;
  UINTN count = 0;
  // The firmware's own list of openers shows the relation: the child must appear as a child
  // controller on the parent protocol, which is how the firmware knows which handles belong to a
  // controller.
  ASSERT_EQ(gBS->OpenProtocolInformation(a.service.Controller, &kToyParent, &opens, &count), EFI_SUCCESS);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(opens[0].ControllerHandle, child);
  EXPECT_EQ(opens[0].Attributes, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  // The firmware allocates the list and the caller has to free it.
  gBS->FreePool(opens);

  ASSERT_EQ(a.service.Binding.DestroyChild(&a.service.Binding, child), EFI_SUCCESS);
  EXPECT_EQ(a.service.ChildCount, 0u);
  EXPECT_TRUE(IsListEmpty(&a.service.Children));
  // Entry 0 is the init from the creation and entry 1 the teardown. There is no release, because
  // the service outlives its child.
  ASSERT_EQ(gCalls.size(), 2u);
  EXPECT_STREQ(gCalls[1].hook, "teardown");
  EXPECT_EQ(gCalls[1].level, TPL_CALLBACK);
  // The parent protocol is still installed, so the query succeeds; the count of 0 shows that the
  // child's open was closed along with it.
  EXPECT_EQ(gBS->OpenProtocolInformation(a.service.Controller, &kToyParent, &opens, &count), EFI_SUCCESS);
  EXPECT_EQ(count, 0u);
  gBS->FreePool(opens);
}

TEST_F(NetServiceBindingTest, BadArgumentsForeignHandlesAndAnotherServicesChildAreRefused) {
  EFI_HANDLE ours = NewChild(a.service);
  EFI_HANDLE theirs = NewChild(b.service);
  EFI_SERVICE_BINDING_PROTOCOL *sb = &a.service.Binding;
  EFI_HANDLE handle = nullptr;
  EXPECT_EQ(ToyCreate(nullptr, &handle), EFI_INVALID_PARAMETER);
  EXPECT_EQ(sb->CreateChild(sb, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(sb->DestroyChild(sb, nullptr), EFI_INVALID_PARAMETER);
  // The image handle carries no toy protocol at all, hence EFI_UNSUPPORTED. The handles below do
  // carry one but are not children of this service, and get EFI_INVALID_PARAMETER.
  EXPECT_EQ(sb->DestroyChild(sb, imageHandle), EFI_UNSUPPORTED);
  // A protocol of the right kind that none of our children carries: not even looked into.
  TOY_PROTOCOL stranger = kTemplate;
  EFI_HANDLE strangerHandle = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&strangerHandle, &kToyProtocol, EFI_NATIVE_INTERFACE, &stranger), EFI_SUCCESS);
  EXPECT_EQ(sb->DestroyChild(sb, strangerHandle), EFI_INVALID_PARAMETER);
  gBS->UninstallProtocolInterface(strangerHandle, &kToyProtocol, &stranger);
  // This one is a genuine child with a valid signature, only recorded under b, so nothing but the
  // check of ownership can refuse it.
  EXPECT_EQ(sb->DestroyChild(sb, theirs), EFI_INVALID_PARAMETER);
  // A refusal must leave both services as they were: the foreign child keeps its protocol and its
  // count, and our own child is untouched.
  EXPECT_NE(ProtocolOn(theirs), nullptr);
  EXPECT_EQ(b.service.ChildCount, 1u);
  EXPECT_NE(ProtocolOn(ours), nullptr);
}

// The outer destroy makes the firmware disconnect the consumer, whose Stop asks to destroy the
// same child again. That inner call has to return without a second teardown; then Stop closes its
// open and the outer destroy can finish. Without the guard the record would be torn down twice or
// the calls would nest without end.
TEST_F(NetServiceBindingTest, ADestroyReenteredFromAConsumersStopIsAnsweredAtOnce) {
  EFI_HANDLE child = NewChild(a.service);
  ConsumerHolds(child);
  std::vector<EFI_STATUS> inner;
  consumer.onStop = [&](EFI_HANDLE controller) {
    // An upper driver's Stop that destroys the child it holds, as a stack of drivers does.
    inner.push_back(a.service.Binding.DestroyChild(&a.service.Binding, controller));
    return Release(controller);
  };
  EXPECT_EQ(a.service.Binding.DestroyChild(&a.service.Binding, child), EFI_SUCCESS);
  // Exactly one inner call, and it was told success, so a driver that checks the status can go on
  // with its own Stop.
  EXPECT_EQ(inner, std::vector<EFI_STATUS>{EFI_SUCCESS});
  EXPECT_EQ(a.service.ChildCount, 0u);
  size_t teardowns = 0;
  // Adds 1 for each entry whose text is "teardown"; the hook names are compared as strings, not as
  // pointers.
  for (const HOOK_CALL &call : gCalls) teardowns += std::string(call.hook) == "teardown";
  EXPECT_EQ(teardowns, 1u);
}

TEST_F(NetServiceBindingTest, AChildWhoseConsumerWillNotLetGoStaysWhole) {
  EFI_HANDLE child = NewChild(a.service);
  ConsumerHolds(child);
  consumer.onStop = [](EFI_HANDLE) { return EFI_DEVICE_ERROR; };
  // Only failure as such is required here; what counts is that the child keeps its protocol and
  // its place in the service.
  EXPECT_NE(a.service.Binding.DestroyChild(&a.service.Binding, child), EFI_SUCCESS);
  EXPECT_NE(ProtocolOn(child), nullptr);
  EXPECT_EQ(a.service.ChildCount, 1u);
  // The whole stop fails too, and the binding stays.
  EXPECT_EQ(Stop(a.service), EFI_DEVICE_ERROR);
  VOID *p = nullptr;
  // The binding has to survive the failed stop, since it is the way by which the child can still
  // be destroyed later.
  EXPECT_EQ(gBS->HandleProtocol(a.service.Controller, &kToyBinding, &p), EFI_SUCCESS);
  // Once it lets go, the child can go.
  consumer.onStop = [this](EFI_HANDLE controller) { return Release(controller); };
  EXPECT_EQ(a.service.Binding.DestroyChild(&a.service.Binding, child), EFI_SUCCESS);
  EXPECT_EQ(a.service.ChildCount, 0u);
}

TEST_F(NetServiceBindingTest, StopDestroysTheNamedChildrenThenEverythingThenTheService) {
  EFI_HANDLE first = NewChild(a.service), second = NewChild(a.service), third = NewChild(a.service);
  EFI_HANDLE named[] = {second, b.service.Controller};  // a handle that is no child of ours is passed over
  // Two handles are given but only one is a child, so the count goes from 3 to 2 and the call
  // still succeeds.
  EXPECT_EQ(Stop(a.service, 2, named), EFI_SUCCESS);
  EXPECT_EQ(a.service.ChildCount, 2u);
  EXPECT_EQ(ProtocolOn(second), nullptr);
  EXPECT_NE(ProtocolOn(first), nullptr);
  EXPECT_NE(ProtocolOn(third), nullptr);

  // Without handles the other two children go, then the binding, and at the very end the service.
  EXPECT_EQ(Stop(a.service), EFI_SUCCESS);
  EXPECT_EQ(a.service.ChildCount, 0u);
  VOID *p = nullptr;
  // EFI_UNSUPPORTED says that the handle is still valid and merely lacks the binding; the parent
  // protocol keeps it alive.
  EXPECT_EQ(gBS->HandleProtocol(a.service.Controller, &kToyBinding, &p), EFI_UNSUPPORTED);
  ASSERT_FALSE(gCalls.empty());
  // The release must come last: it gives up the service record, which every earlier step still
  // needs.
  EXPECT_STREQ(gCalls.back().hook, "release");
  EXPECT_EQ(a.service.Signature, 0u);
}

// Stop reaches the service through the binding on the controller. Once that is gone there is
// nothing to find, and both forms of the call answer success without touching the record or its
// child.
TEST_F(NetServiceBindingTest, StopWhereTheBindingIsGoneFindsNothingOfOursAndSucceeds) {
  EFI_HANDLE child = NewChild(a.service);
  ASSERT_EQ(gBS->UninstallProtocolInterface(a.service.Controller, &kToyBinding, &a.service.Binding), EFI_SUCCESS);
  EXPECT_EQ(Stop(a.service), EFI_SUCCESS);
  EFI_HANDLE named[] = {child};
  EXPECT_EQ(Stop(a.service, 1, named), EFI_SUCCESS);
  EXPECT_NE(ProtocolOn(child), nullptr);  // nothing was touched
  for (const HOOK_CALL &call : gCalls) EXPECT_STRNE(call.hook, "release");
  // Put back because the drop counters are looked up through the binding as well.
  EFI_HANDLE handle = a.service.Controller;
  ASSERT_EQ(gBS->InstallProtocolInterface(&handle, &kToyBinding, EFI_NATIVE_INTERFACE, &a.service.Binding),
            EFI_SUCCESS);
  // The answer is the address of the service's own counters, not a copy; a handle without the
  // binding gives null.
  EXPECT_EQ(NetServiceDrops(&kToyClass, a.service.Controller), &a.service.Drops);
  EXPECT_EQ(NetServiceDrops(&kToyClass, imageHandle), nullptr);
}

// Round n makes the nth allocation fail, so each allocation in the creation gets its turn. If the
// creation makes k of them, rounds 1 to k inject a failure and round k + 1 runs clean and ends the
// loop; the limit of 20 only bounds it.
TEST_F(NetServiceBindingTest, EveryFailedAllocationInCreateChildLeavesNothingBehind) {
  for (uint64_t n = 1; n < 20; ++n) {
    fw.Allocations().FailNth(n);
    EFI_HANDLE child = nullptr;
    EFI_STATUS status = a.service.Binding.CreateChild(&a.service.Binding, &child);
    bool injected = fw.Allocations().InjectedFailures() != 0;
    // Disarmed before the destroy below, which is meant to run without an injected failure.
    fw.Allocations().ClearFailures();
    // A creation that succeeded, with or without a failure on the way, is undone here, so the same
    // checks for leftovers hold for every round.
    if (!EFI_ERROR(status)) EXPECT_EQ(a.service.Binding.DestroyChild(&a.service.Binding, child), EFI_SUCCESS) << n;
    EXPECT_EQ(a.service.ChildCount, 0u) << n;
    EXPECT_TRUE(FirmwareClean()) << n;
    if (!injected) {
      EXPECT_EQ(status, EFI_SUCCESS);
      break;
    }
  }
}

}  // namespace
