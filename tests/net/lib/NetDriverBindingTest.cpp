// The driver-binding skeleton with a toy driver of the tests' own over a parent protocol on a
// controller: Supported before and after Start, Start's order (record, binding, statistics,
// Started), a failed create leaving nothing behind, the binding's children reached through
// the installed binding, and Stop taking it all down. Also the helpers that hold the layer
// below through a child of its service binding.
#include "net/lib/NetDriverBinding.h"

#include <vector>

#include "lib/base/Base.h"
#include "net/lib/NetDropStatistics.h"
#include "net/lib/NetServiceChild.h"
#include "tests/net/lib/NetToyService.h"
#include "tests/support/FirmwareTest.h"

namespace {

using namespace nettoy;

// What the driver's hooks saw, in order.
std::vector<const char *> gCalls;
EFI_STATUS gCreateStatus = EFI_SUCCESS;
bool gBindingThereWhenStarted = false;

bool HasProtocol(EFI_HANDLE Handle, const EFI_GUID *Guid) {
  VOID *interface = nullptr;
  return !EFI_ERROR(gBS->HandleProtocol(Handle, Guid, &interface));
}

EFI_STATUS ToyServiceCreate(EFI_HANDLE Controller, EFI_HANDLE DriverImage, VOID **Result) {
  gCalls.push_back("create");
  if (EFI_ERROR(gCreateStatus)) return gCreateStatus;
  auto *service = PoolNewZero<TOY_SERVICE>();
  if (service == nullptr) return EFI_OUT_OF_RESOURCES;
  service->Signature = kServiceSignature;
  service->Controller = Controller;
  service->Image = DriverImage;
  ListInitHead(&service->Children);
  *Result = service;
  return EFI_SUCCESS;
}

VOID ToyRelease(VOID *Service) {
  gCalls.push_back("release");
  auto *service = static_cast<TOY_SERVICE *>(Service);
  NetDropStatisticsUninstall(&service->Statistics);
  service->Signature = 0;
  PoolFree(service);
}

VOID ToyStarted(VOID *Service) {
  gCalls.push_back("started");
  gBindingThereWhenStarted = HasProtocol(static_cast<TOY_SERVICE *>(Service)->Controller, &kToyBinding);
}

constexpr NET_SERVICE_CLASS kToyClass = [] {
  NET_SERVICE_CLASS toy = ToyLayout();
  toy.ServiceRelease = ToyRelease;
  toy.BelowGuid = &kToyParent;
  toy.ServiceCreate = ToyServiceCreate;
  toy.StatisticsOffset = offsetof(TOY_SERVICE, Statistics);
  toy.Started = ToyStarted;
  return toy;
}();

class NetDriverBindingTest : public FirmwareTest {
 protected:
  void SetUp() override {
    gCalls.clear();
    gCreateStatus = EFI_SUCCESS;
    gBindingThereWhenStarted = false;
    binding.ImageHandle = imageHandle;
    binding.DriverBindingHandle = imageHandle;
  }
  void TearDown() override {
    if (controller != nullptr) gBS->UninstallProtocolInterface(controller, &kToyParent, &below);
    FirmwareTest::TearDown();
  }
  void AddBelow() {
    ASSERT_EQ(gBS->InstallProtocolInterface(&controller, &kToyParent, EFI_NATIVE_INTERFACE, &below), EFI_SUCCESS);
  }
  EFI_SERVICE_BINDING_PROTOCOL *Binding() {
    VOID *interface = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(controller, &kToyBinding, &interface))) return nullptr;
    return static_cast<EFI_SERVICE_BINDING_PROTOCOL *>(interface);
  }

  EFI_DRIVER_BINDING_PROTOCOL binding = NetDriverBindingOf<kToyClass>(7);
  EFI_HANDLE controller = nullptr;
  UINT64 below = 0;
};

TEST_F(NetDriverBindingTest, StartMakesTheServiceAndStopTakesItDown) {
  EXPECT_EQ(binding.Version, 7u);
  AddBelow();
  EXPECT_EQ(binding.Supported(&binding, controller, nullptr), EFI_SUCCESS);
  ASSERT_EQ(binding.Start(&binding, controller, nullptr), EFI_SUCCESS);
  EXPECT_EQ(gCalls, (std::vector<const char *>{"create", "started"}));
  EXPECT_TRUE(gBindingThereWhenStarted) << "Started runs once the binding is installed";
  ASSERT_NE(Binding(), nullptr);
  EXPECT_NE(NetServiceDrops(&kToyClass, controller), nullptr);
  auto *service = static_cast<TOY_SERVICE *>(NetServiceFromBinding(&kToyClass, Binding()));
  EXPECT_NE(service->Statistics.Handle, nullptr) << "the drop counters are published";
  EXPECT_EQ(service->Image, imageHandle);

  // Once there, neither Supported nor Start makes a second one.
  EXPECT_EQ(binding.Supported(&binding, controller, nullptr), EFI_ALREADY_STARTED);
  EXPECT_EQ(binding.Start(&binding, controller, nullptr), EFI_ALREADY_STARTED);
  EXPECT_EQ(gCalls.size(), 2u);

  // The installed binding is the class's: its children are the skeleton's.
  EFI_HANDLE child = nullptr;
  ASSERT_EQ(Binding()->CreateChild(Binding(), &child), EFI_SUCCESS);
  EXPECT_EQ(service->ChildCount, 1u);
  EXPECT_TRUE(HasProtocol(child, &kToyProtocol));
  ASSERT_EQ(binding.Stop(&binding, controller, 1, &child), EFI_SUCCESS);
  EXPECT_EQ(service->ChildCount, 0u);
  child = nullptr;
  ASSERT_EQ(Binding()->CreateChild(Binding(), &child), EFI_SUCCESS);

  // The whole controller: the child goes, then the binding and the service.
  ASSERT_EQ(binding.Stop(&binding, controller, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Binding(), nullptr);
  EXPECT_EQ(gCalls.back(), std::string("release"));
  EXPECT_EQ(binding.Supported(&binding, controller, nullptr), EFI_SUCCESS) << "it can start again";
  EXPECT_EQ(binding.Stop(&binding, controller, 0, nullptr), EFI_SUCCESS) << "a second stop finds nothing";
}

TEST_F(NetDriverBindingTest, WithoutTheLayerBelowNothingStarts) {
  EXPECT_EQ(binding.Supported(&binding, imageHandle, nullptr), EFI_UNSUPPORTED);
  EXPECT_TRUE(gCalls.empty());
}

TEST_F(NetDriverBindingTest, AFailedCreateLeavesTheControllerAsItWas) {
  AddBelow();
  for (EFI_STATUS failure : {EFI_OUT_OF_RESOURCES, EFI_UNSUPPORTED, EFI_DEVICE_ERROR}) {
    gCalls.clear();
    gCreateStatus = failure;
    EXPECT_EQ(binding.Start(&binding, controller, nullptr), failure);
    EXPECT_EQ(gCalls, (std::vector<const char *>{"create"})) << "neither Started nor a release of nothing";
    EXPECT_EQ(Binding(), nullptr);
  }
  // The record itself out of memory.
  gCreateStatus = EFI_SUCCESS;
  fw.Allocations().FailNth(1);
  EXPECT_EQ(binding.Start(&binding, controller, nullptr), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Binding(), nullptr);
  EXPECT_TRUE(FirmwareClean());
}

// The layer below through a child of its service binding: the toy service is that layer here.
TEST_F(NetDriverBindingTest, TheLayerBelowIsHeldThroughAChildAndLetGoEntirely) {
  AddBelow();
  ASSERT_EQ(binding.Start(&binding, controller, nullptr), EFI_SUCCESS);
  auto *service = static_cast<TOY_SERVICE *>(NetServiceFromBinding(&kToyClass, Binding()));
  EFI_HANDLE child = nullptr;
  VOID *interface = nullptr;
  ASSERT_EQ(ServiceChildOpen(controller, imageHandle, &kToyBinding, &kToyProtocol, &child, &interface), EFI_SUCCESS);
  EXPECT_EQ(service->ChildCount, 1u);
  ASSERT_NE(interface, nullptr);
  EXPECT_EQ(static_cast<TOY_PROTOCOL *>(interface)->Magic, kTemplate.Magic);
  ServiceChildClose(controller, imageHandle, &kToyBinding, &kToyProtocol, child, interface);
  EXPECT_EQ(service->ChildCount, 0u);

  // A child without the protocol asked for: the child goes again, and both answers are null.
  child = imageHandle;
  interface = &below;
  EXPECT_EQ(ServiceChildOpen(controller, imageHandle, &kToyBinding, &kToyParent, &child, &interface), EFI_UNSUPPORTED);
  EXPECT_EQ(child, nullptr);
  EXPECT_EQ(interface, nullptr);
  EXPECT_EQ(service->ChildCount, 0u);
  // No service there: nothing made.
  EXPECT_EQ(ServiceChildOpen(imageHandle, imageHandle, &kToyBinding, &kToyProtocol, &child, &interface),
            EFI_UNSUPPORTED);
  EXPECT_EQ(child, nullptr);
  ServiceChildClose(controller, imageHandle, &kToyBinding, &kToyProtocol, nullptr, nullptr);

  ASSERT_EQ(binding.Stop(&binding, controller, 0, nullptr), EFI_SUCCESS);
}

}  // namespace
