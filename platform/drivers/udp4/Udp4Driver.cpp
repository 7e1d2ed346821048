// Entry, driver binding and service binding of the UDP driver.
#include "platform/drivers/udp4/Udp4Driver.h"

#include "lib/base/DriverModel.h"
#include "net/lib/NetController.h"
#include "net/lib/NetDpc.h"
#include "net/lib/NetServiceBinding.h"
#include "net/lib/NetServiceChild.h"
#include "platform/drivers/common/DriverGlobals.h"
#include "platform/drivers/udp4/Udp4Impl.h"

namespace {

EFI_STATUS EFIAPI Udp4Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
EFI_STATUS EFIAPI Udp4Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                            EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
EFI_STATUS EFIAPI Udp4Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                           EFI_HANDLE *ChildHandleBuffer);
EFI_STATUS EFIAPI Udp4CreateChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *ChildHandle);
EFI_STATUS EFIAPI Udp4DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE ChildHandle);

EFI_DRIVER_BINDING_PROTOCOL gUdp4DriverBinding = {Udp4Supported, Udp4Start, Udp4Stop, UDP4_DRIVER_VERSION,
                                                  nullptr,       nullptr};

constexpr EFI_UDP4_PROTOCOL kUdp4ProtocolTemplate = {Udp4GetModeData, Udp4Configure, Udp4Groups, Udp4Routes,
                                                     Udp4Transmit,    Udp4Receive,   Udp4Cancel, Udp4Poll};

VOID Udp4ServiceFree(UDP4_SERVICE_DATA *Service) {
  NetDropStatisticsUninstall(&Service->Statistics);
  if (Service->Ip != nullptr)
    gBS->CloseProtocol(Service->IpChild, &gEfiIp4ProtocolGuid, Service->DriverImage, Service->Controller);
  if (Service->IpChild != nullptr)
    ServiceChildDestroy(Service->Controller, Service->DriverImage, &gEfiIp4ServiceBindingProtocolGuid,
                        Service->IpChild);
  Service->Signature = 0;
  PoolFree(Service);
}

VOID Udp4ChildInit(VOID *Service, VOID *Child) {
  auto *instance = static_cast<UDP4_INSTANCE_DATA *>(Child);
  TokenMapInit(&instance->RxTokens);
  ListInitHead(&instance->Sends);
  ListInitHead(&instance->Delivered);
  ListInitHead(&instance->FreeWraps);
}

VOID Udp4ChildTearDown(VOID *Service, VOID *Child) {
  auto *instance = static_cast<UDP4_INSTANCE_DATA *>(Child);
  Udp4InstanceReset(instance);
  Udp4ReleaseWraps(instance);
  TokenMapClean(&instance->RxTokens);
}

VOID Udp4ServiceRelease(VOID *Service) { Udp4ServiceFree(static_cast<UDP4_SERVICE_DATA *>(Service)); }

// Each child is recorded under the service's own IPv4 child; the firmware stops us through
// that child, or through a child's IPv4 child, when the IPv4 layer goes.
constexpr NET_SERVICE_CLASS kUdp4Class = {
    .Name = "UDP4",
    .ServiceBindingGuid = &gEfiUdp4ServiceBindingProtocolGuid,
    .ServiceSignature = UDP4_SERVICE_SIGNATURE,
    .BindingOffset = offsetof(UDP4_SERVICE_DATA, ServiceBinding),
    .ChildrenOffset = offsetof(UDP4_SERVICE_DATA, Children),
    .ChildCountOffset = offsetof(UDP4_SERVICE_DATA, ChildCount),
    .DriverImageOffset = offsetof(UDP4_SERVICE_DATA, DriverImage),
    .ChildParentOffset = offsetof(UDP4_SERVICE_DATA, IpChild),
    .ParentProtocolGuid = &gEfiIp4ProtocolGuid,
    .DropsOffset = offsetof(UDP4_SERVICE_DATA, Drops),
    .ChildSize = sizeof(UDP4_INSTANCE_DATA),
    .ChildSignature = UDP4_INSTANCE_SIGNATURE,
    .ChildProtocolOffset = offsetof(UDP4_INSTANCE_DATA, Protocol),
    .ChildLinkOffset = offsetof(UDP4_INSTANCE_DATA, Link),
    .ChildServiceOffset = offsetof(UDP4_INSTANCE_DATA, Service),
    .ChildHandleOffset = offsetof(UDP4_INSTANCE_DATA, Handle),
    .ChildDestroyingOffset = offsetof(UDP4_INSTANCE_DATA, Destroying),
    .ChildProtocolGuid = &gEfiUdp4ProtocolGuid,
    .ProtocolTemplate = &kUdp4ProtocolTemplate,
    .ProtocolSize = sizeof(kUdp4ProtocolTemplate),
    .ConsumedChildProtocolGuid = &gEfiIp4ProtocolGuid,
    .ChildInit = Udp4ChildInit,
    .ChildTearDown = Udp4ChildTearDown,
    .ServiceRelease = Udp4ServiceRelease,
    .ChildDetach = nullptr,
};

EFI_STATUS Udp4ServiceCreate(EFI_HANDLE Controller, EFI_HANDLE DriverImage, UDP4_SERVICE_DATA **Result) {
  auto *service = PoolNewZero<UDP4_SERVICE_DATA>();
  if (service == nullptr) return EFI_OUT_OF_RESOURCES;
  service->Signature = UDP4_SERVICE_SIGNATURE;
  service->ServiceBinding = {Udp4CreateChild, Udp4DestroyChild};
  service->Controller = Controller;
  service->DriverImage = DriverImage;
  service->NextPort = UDP4_EPHEMERAL_FIRST;
  ListInitHead(&service->Children);

  EFI_STATUS status =
      ServiceChildCreate(Controller, DriverImage, &gEfiIp4ServiceBindingProtocolGuid, &service->IpChild);
  if (EFI_ERROR(status)) service->IpChild = nullptr;
  if (!EFI_ERROR(status)) {
    status = gBS->OpenProtocol(service->IpChild, &gEfiIp4ProtocolGuid, reinterpret_cast<VOID **>(&service->Ip),
                               DriverImage, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
    if (EFI_ERROR(status)) service->Ip = nullptr;
  }
  if (EFI_ERROR(status)) {
    Udp4ServiceFree(service);
    return status;
  }
  *Result = service;
  return EFI_SUCCESS;
}

bool HasOurBinding(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller) {
  return !EFI_ERROR(gBS->OpenProtocol(Controller, &gEfiUdp4ServiceBindingProtocolGuid, nullptr,
                                      This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL));
}

EFI_STATUS EFIAPI Udp4Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  if (HasOurBinding(This, Controller)) return EFI_ALREADY_STARTED;
  return gBS->OpenProtocol(Controller, &gEfiIp4ServiceBindingProtocolGuid, nullptr, This->DriverBindingHandle,
                           Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
}

EFI_STATUS EFIAPI Udp4Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                            EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  if (HasOurBinding(This, Controller)) return EFI_ALREADY_STARTED;
  UDP4_SERVICE_DATA *service = nullptr;
  EFI_STATUS status = Udp4ServiceCreate(Controller, This->DriverBindingHandle, &service);
  if (EFI_ERROR(status)) return status;
  EFI_HANDLE handle = Controller;
  status = gBS->InstallProtocolInterface(&handle, &gEfiUdp4ServiceBindingProtocolGuid, EFI_NATIVE_INTERFACE,
                                         &service->ServiceBinding);
  if (EFI_ERROR(status)) {
    Udp4ServiceFree(service);
    return status;
  }
  NetDropStatisticsInstall(&service->Statistics, kUdp4Class.Name, Controller, &service->Drops);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Udp4Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                           EFI_HANDLE *ChildHandleBuffer) {
  return NetServiceStop(&kUdp4Class, This, Controller, NumberOfChildren, ChildHandleBuffer);
}

EFI_STATUS EFIAPI Udp4CreateChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *ChildHandle) {
  return NetServiceCreateChild(&kUdp4Class, This, ChildHandle);
}

EFI_STATUS EFIAPI Udp4DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE ChildHandle) {
  return NetServiceDestroyChild(&kUdp4Class, This, ChildHandle);
}

}  // namespace

const NET_DROP_COUNTERS *Udp4ServiceDrops(EFI_HANDLE Controller) { return NetServiceDrops(&kUdp4Class, Controller); }

EFI_STATUS EFIAPI Udp4DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  DriverGlobalsInit(ImageHandle, SystemTable);
  // Our own work needs no deferred calls; dispatching them makes the layers below run sooner.
  DpcLibInit();
  EFI_STATUS status = DriverModelInstall(ImageHandle, &gUdp4DriverBinding, ImageHandle, nullptr, nullptr);
  if (EFI_ERROR(status)) return status;
  DriverSetUnload(ImageHandle, DefaultUnload);
  return EFI_SUCCESS;
}
