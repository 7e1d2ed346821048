/*
 * Tests how the firmware connects drivers to controllers and takes them off again, using small
 * fake drivers that write every Start and Stop to one shared log. AddDriver publishes a driver
 * binding and Controller makes a handle carrying kBus; ConnectController then calls Supported and
 * Start, and disconnecting, uninstalling or an exclusive open leads to Stop. The tests compare the
 * log as a whole, so they pin the order of calls as well as their number. A driver that wants
 * kChild can bind to the handles a kBus driver makes, which gives a two-level tree.
 */
#include <string>
#include <vector>

#include "tests/support/FirmwareTest.h"

namespace {

constexpr EFI_GUID kBus = {0x5e5e0001, 0x1, 0x4001, {0x80, 0, 0, 0, 0, 0, 0, 1}};
constexpr EFI_GUID kChild = {0x5e5e0002, 0x2, 0x4002, {0x80, 0, 0, 0, 0, 0, 0, 2}};
constexpr EFI_GUID kChild2 = {0x5e5e0003, 0x3, 0x4003, {0x80, 0, 0, 0, 0, 0, 0, 3}};

// A tiny bus driver: binds to handles with `wants`, opens it BY_DRIVER, and makes
// `children` child handles carrying kChild, each opening the parent BY_CHILD_CONTROLLER.
struct TestDriver {
  EFI_DRIVER_BINDING_PROTOCOL binding;  // first: Supported/Start/Stop get back here
  const char *name;
  EFI_GUID wants;
  int children;
  bool refuseStop = false;
  std::vector<std::string> *log;
  std::vector<EFI_HANDLE> made;
  // Its address is the kChild interface of each child this driver makes. Stop must pass the same
  // address, because an uninstall matches the pointer as well as the GUID.
  int childInterface = 0;

  // The cast works only while binding is the first member, at offset 0.
  static TestDriver *From(EFI_DRIVER_BINDING_PROTOCOL *This) { return reinterpret_cast<TestDriver *>(This); }

  static EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE controller,
                                     EFI_DEVICE_PATH_PROTOCOL *) {
    TestDriver *d = From(This);
    // A TEST_PROTOCOL open only asks whether the handle carries the protocol; it leaves no claim,
    // so there is nothing to close.
    return gBS->OpenProtocol(controller, &d->wants, nullptr, This->DriverBindingHandle, controller,
                             EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
  }
  static EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL *) {
    TestDriver *d = From(This);
    VOID *i = nullptr;
    // This BY_DRIVER open is the claim on the controller. It fails when another driver, an
    // exclusive opener or this same driver already holds it, and the attempt is logged before
    // returning so that tests can see "refused".
    EFI_STATUS status = gBS->OpenProtocol(controller, &d->wants, &i, This->DriverBindingHandle, controller,
                                          EFI_OPEN_PROTOCOL_BY_DRIVER);
    d->log->push_back(std::string(d->name) + ".Start" + (EFI_ERROR(status) ? " refused" : ""));
    if (EFI_ERROR(status)) return status;
    for (int k = 0; k < d->children; ++k) {
      EFI_HANDLE child = nullptr;
      // A null handle makes the firmware create a new one, with kChild as its first protocol.
      gBS->InstallProtocolInterface(&child, &kChild, EFI_NATIVE_INTERFACE, &d->childInterface);
      // Opening the parent on behalf of the child is what records the parent-child link; without
      // it the firmware could not find the children to pass to Stop.
      gBS->OpenProtocol(controller, &d->wants, &i, This->DriverBindingHandle, child,
                        EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
      d->made.push_back(child);
    }
    return EFI_SUCCESS;
  }
  // Works in two phases, as the driver model requires: a call with children releases just those
  // and keeps the controller, and a later call with a count of 0 gives up the controller itself.
  static EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE controller, UINTN count,
                                EFI_HANDLE *children) {
    TestDriver *d = From(This);
    d->log->push_back(std::string(d->name) + ".Stop(" + std::to_string(count) + ")");
    // Refuses before anything is released, so the driver still holds the controller and its
    // children afterwards.
    if (d->refuseStop) return EFI_DEVICE_ERROR;
    for (UINTN k = 0; k < count; ++k) {
      // The parent is closed while the child handle still exists: kChild is the protocol the child
      // was created with, and once a handle's last protocol is uninstalled the handle is gone.
      gBS->CloseProtocol(controller, &d->wants, This->DriverBindingHandle, children[k]);
      gBS->UninstallProtocolInterface(children[k], &kChild, &d->childInterface);
      std::erase(d->made, children[k]);
    }
    if (count == 0) gBS->CloseProtocol(controller, &d->wants, This->DriverBindingHandle, controller);
    return EFI_SUCCESS;
  }
};

class DriverTest : public FirmwareTest {
 protected:
  // Registers a fake driver on a fresh image handle, which serves as both ImageHandle and
  // DriverBindingHandle. The version decides who is offered a controller first. The returned
  // reference stays valid when more drivers are added.
  TestDriver &AddDriver(const char *name, const EFI_GUID &wants, int children, UINT32 version = 0x10) {
    drivers.push_back(std::make_unique<TestDriver>());
    TestDriver &d = *drivers.back();
    d.binding = {TestDriver::Supported, TestDriver::Start, TestDriver::Stop, version, nullptr, nullptr};
    d.name = name;
    d.wants = wants;
    d.children = children;
    d.log = &log;
    EFI_HANDLE image = fw.CreateImageHandle();
    d.binding.ImageHandle = d.binding.DriverBindingHandle = image;
    EXPECT_EQ(gBS->InstallProtocolInterface(&image, &gEfiDriverBindingProtocolGuid, EFI_NATIVE_INTERFACE, &d.binding),
              EFI_SUCCESS);
    return d;
  }
  EFI_HANDLE Controller() {
    EFI_HANDLE h = nullptr;
    EXPECT_EQ(gBS->InstallProtocolInterface(&h, &kBus, EFI_NATIVE_INTERFACE, &busInterface), EFI_SUCCESS);
    return h;
  }
  // Held by pointer because the firmware keeps the address of each binding; growing a vector of
  // plain TestDriver objects would move them.
  std::vector<std::unique_ptr<TestDriver>> drivers;
  std::vector<std::string> log;
  int busInterface = 0;
};

TEST_F(DriverTest, RecursiveConnectReachesChildrenAndDisconnectStopsChildrenFirst) {
  TestDriver &bus = AddDriver("bus", kBus, 2);
  TestDriver &leaf = AddDriver("leaf", kChild, 0);
  EFI_HANDLE controller = Controller();
  ASSERT_EQ(gBS->ConnectController(controller, nullptr, nullptr, TRUE), EFI_SUCCESS);
  // The recursion offers each of the two new children to the drivers in turn, hence two leaf
  // starts after the single bus start.
  EXPECT_EQ(log, (std::vector<std::string>{"bus.Start", "leaf.Start", "leaf.Start"}));
  ASSERT_EQ(bus.made.size(), 2u);
  EXPECT_EQ(fw.Handles().ChildrenOf(controller), bus.made);

  log.clear();
  // The bus Stop uninstalls the children, and each uninstall first stops the child's driver.
  ASSERT_EQ(gBS->DisconnectController(controller, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(log, (std::vector<std::string>{"bus.Stop(2)", "leaf.Stop(0)", "leaf.Stop(0)", "bus.Stop(0)"}));
  EXPECT_TRUE(bus.made.empty());
  EXPECT_TRUE(fw.Handles().DriversOf(controller).empty());
  (void)leaf;
}

TEST_F(DriverTest, NonRecursiveConnectLeavesChildrenAloneAndEmptyDisconnectSucceeds) {
  AddDriver("bus", kBus, 1);
  AddDriver("leaf", kChild, 0);
  EFI_HANDLE controller = Controller();
  ASSERT_EQ(gBS->ConnectController(controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(log, (std::vector<std::string>{"bus.Start"}));
  EFI_HANDLE lonely = nullptr;
  gBS->InstallProtocolInterface(&lonely, &kChild2, EFI_NATIVE_INTERFACE, &busInterface);
  EXPECT_EQ(gBS->DisconnectController(lonely, nullptr, nullptr), EFI_SUCCESS);
  // No driver here wants kChild2, so there is nothing to start and the connect reports
  // EFI_NOT_FOUND.
  EXPECT_EQ(gBS->ConnectController(lonely, nullptr, nullptr, FALSE), EFI_NOT_FOUND);
  // An end node as the remaining path asks for nothing more, which is no failure.
  EFI_DEVICE_PATH_PROTOCOL end = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}};
  EXPECT_EQ(gBS->ConnectController(lonely, nullptr, &end, FALSE), EFI_SUCCESS);
  gBS->DisconnectController(controller, nullptr, nullptr);
  gBS->UninstallProtocolInterface(lonely, &kChild2, &busInterface);
}

TEST_F(DriverTest, HighestVersionGetsTheControllerUnlessNamedExplicitly) {
  TestDriver &low = AddDriver("low", kBus, 0, 0x10);
  AddDriver("high", kBus, 0, 0x20);
  EFI_HANDLE controller = Controller();
  ASSERT_EQ(gBS->ConnectController(controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  // Version 0x20 is tried before 0x10 although it was added later. The lower one is still offered
  // the controller, but its BY_DRIVER open fails; one successful start is enough for EFI_SUCCESS.
  EXPECT_EQ(log, (std::vector<std::string>{"high.Start", "low.Start refused"}));
  gBS->DisconnectController(controller, nullptr, nullptr);

  log.clear();
  // The list of preferred drivers ends with a null handle. It outranks the version order, so the
  // roles in the log are swapped.
  EFI_HANDLE named[] = {low.binding.DriverBindingHandle, nullptr};
  ASSERT_EQ(gBS->ConnectController(controller, named, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(log, (std::vector<std::string>{"low.Start", "high.Start refused"}));
  gBS->DisconnectController(controller, nullptr, nullptr);
}

TEST_F(DriverTest, UninstallRunsTheOwningDriversStopFirst) {
  TestDriver &bus = AddDriver("bus", kBus, 1);
  EFI_HANDLE controller = Controller();
  ASSERT_EQ(gBS->ConnectController(controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  VOID *i = nullptr;
  // This plain lookup is deliberately left open: a GET_PROTOCOL record does not hold up the
  // uninstall below.
  gBS->OpenProtocol(controller, &kBus, &i, imageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  log.clear();
  ASSERT_EQ(gBS->UninstallProtocolInterface(controller, &kBus, &busInterface), EFI_SUCCESS);
  EXPECT_EQ(log, (std::vector<std::string>{"bus.Stop(1)", "bus.Stop(0)"}));
  EXPECT_TRUE(bus.made.empty());
  // kBus was the controller's only protocol, so the handle disappears with it.
  EXPECT_FALSE(fw.Handles().IsHandle(controller));
}

TEST_F(DriverTest, UninstallIsDeniedAndReconnectsWhenTheDriverWillNotStop) {
  TestDriver &bus = AddDriver("bus", kBus, 0);
  EFI_HANDLE controller = Controller();
  ASSERT_EQ(gBS->ConnectController(controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  bus.refuseStop = true;
  log.clear();
  EXPECT_EQ(gBS->UninstallProtocolInterface(controller, &kBus, &busInterface), EFI_ACCESS_DENIED);
  // The reconnect offers the controller again; the driver finds it still holds it.
  EXPECT_EQ(log, (std::vector<std::string>{"bus.Stop(0)", "bus.Start refused"}));
  EXPECT_TRUE(fw.Handles().IsHandle(controller));
  // Without this reset Stop would go on returning EFI_DEVICE_ERROR and the driver would keep the
  // controller.
  bus.refuseStop = false;
  gBS->DisconnectController(controller, nullptr, nullptr);
}

TEST_F(DriverTest, DisconnectOfOneChildStopsOnlyThatChild) {
  TestDriver &bus = AddDriver("bus", kBus, 2);
  EFI_HANDLE controller = Controller();
  ASSERT_EQ(gBS->ConnectController(controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EFI_HANDLE first = bus.made[0];
  log.clear();
  ASSERT_EQ(gBS->DisconnectController(controller, nullptr, first), EFI_SUCCESS);
  EXPECT_EQ(log, (std::vector<std::string>{"bus.Stop(1)"}));
  ASSERT_EQ(bus.made.size(), 1u);
  // The last child going takes the driver with it.
  ASSERT_EQ(gBS->DisconnectController(controller, nullptr, bus.made[0]), EFI_SUCCESS);
  // The log was not cleared in between, so the first entry belongs to the earlier disconnect. The
  // second one produced Stop(1) for the child and then Stop(0) for the controller.
  EXPECT_EQ(log, (std::vector<std::string>{"bus.Stop(1)", "bus.Stop(1)", "bus.Stop(0)"}));
}

TEST_F(DriverTest, ExclusiveOpenTakesTheControllerFromItsDriver) {
  AddDriver("bus", kBus, 1);
  EFI_HANDLE controller = Controller();
  ASSERT_EQ(gBS->ConnectController(controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  log.clear();
  EFI_HANDLE tool = fw.CreateImageHandle();
  VOID *i = nullptr;
  // The exclusive open makes the firmware disconnect the driver holding the protocol, children
  // first, before the tool gets it.
  ASSERT_EQ(gBS->OpenProtocol(controller, &kBus, &i, tool, nullptr, EFI_OPEN_PROTOCOL_EXCLUSIVE), EFI_SUCCESS);
  EXPECT_EQ(log, (std::vector<std::string>{"bus.Stop(1)", "bus.Stop(0)"}));
  // Now nobody else gets it by driver until the exclusive opener closes.
  EXPECT_EQ(gBS->ConnectController(controller, nullptr, nullptr, FALSE), EFI_NOT_FOUND);
  EXPECT_EQ(log.back(), "bus.Start refused");
  // The close names the same agent and the same null controller as the open, since these identify
  // the record to remove.
  ASSERT_EQ(gBS->CloseProtocol(controller, &kBus, tool, nullptr), EFI_SUCCESS);
  EXPECT_EQ(gBS->ConnectController(controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  gBS->DisconnectController(controller, nullptr, nullptr);
}

}  // namespace
