// Entry, driver binding and service binding of the MTFTP4 driver.
#include "platform/drivers/mtftp4/Mtftp4Driver.h"

#include "lib/base/DriverModel.h"
#include "net/lib/NetController.h"
#include "net/lib/NetServiceBinding.h"
#include "net/lib/NetServiceChild.h"
#include "platform/drivers/common/DriverGlobals.h"
#include "platform/drivers/mtftp4/Mtftp4Impl.h"

namespace {

EFI_STATUS EFIAPI Mtftp4Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                  EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
EFI_STATUS EFIAPI Mtftp4Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                              EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
EFI_STATUS EFIAPI Mtftp4Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                             EFI_HANDLE *ChildHandleBuffer);
EFI_STATUS EFIAPI Mtftp4CreateChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *ChildHandle);
EFI_STATUS EFIAPI Mtftp4DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE ChildHandle);

EFI_DRIVER_BINDING_PROTOCOL gMtftp4DriverBinding = {Mtftp4Supported, Mtftp4Start, Mtftp4Stop,
                                                    MTFTP4_DRIVER_VERSION, nullptr, nullptr};

// Undoes Mtftp4ServiceCreate from whatever point it reached. The children are gone already.
VOID ServiceFree(MTFTP4_SERVICE_DATA *Service) {
  if (Service->Udp != nullptr)
    gBS->CloseProtocol(Service->UdpChild, &gEfiUdp4ProtocolGuid, Service->DriverImage, Service->Controller);
  if (Service->UdpChild != nullptr)
    ServiceChildDestroy(Service->Controller, Service->DriverImage, &gEfiUdp4ServiceBindingProtocolGuid,
                        Service->UdpChild);
  Service->Signature = 0;
  PoolFree(Service);
}

// A child goes: its operation ends (EFI_ABORTED) and its UDP4 child with it.
VOID ChildTearDown(VOID *Service, VOID *Child) { Mtftp4UdpClose(static_cast<MTFTP4_INSTANCE_DATA *>(Child)); }

// The child's UDP4 child is held for the child's handle, which is about to go.
VOID ChildDetach(VOID *Service, VOID *Child, BOOLEAN Detach) {
  Mtftp4HoldUdp(static_cast<MTFTP4_INSTANCE_DATA *>(Child), !Detach);
}

VOID ServiceRelease(VOID *Service) { ServiceFree(static_cast<MTFTP4_SERVICE_DATA *>(Service)); }

// Each child is recorded under the service's own UDP4 child, so that stopping that reaches
// it; the firmware stops us through that child too, when it goes.
constexpr NET_SERVICE_CLASS kMtftp4Class = {
    .Name = "MTFTP4",
    .ServiceBindingGuid = &gEfiMtftp4ServiceBindingProtocolGuid,
    .ServiceSignature = MTFTP4_SERVICE_SIGNATURE,
    .BindingOffset = offsetof(MTFTP4_SERVICE_DATA, ServiceBinding),
    .ChildrenOffset = offsetof(MTFTP4_SERVICE_DATA, Children),
    .ChildCountOffset = offsetof(MTFTP4_SERVICE_DATA, ChildCount),
    .DriverImageOffset = offsetof(MTFTP4_SERVICE_DATA, DriverImage),
    .ChildParentOffset = offsetof(MTFTP4_SERVICE_DATA, UdpChild),
    .ParentProtocolGuid = &gEfiUdp4ProtocolGuid,
    .DropsOffset = offsetof(MTFTP4_SERVICE_DATA, Drops),
    .ChildSize = sizeof(MTFTP4_INSTANCE_DATA),
    .ChildSignature = MTFTP4_INSTANCE_SIGNATURE,
    .ChildProtocolOffset = offsetof(MTFTP4_INSTANCE_DATA, Protocol),
    .ChildLinkOffset = offsetof(MTFTP4_INSTANCE_DATA, Link),
    .ChildServiceOffset = offsetof(MTFTP4_INSTANCE_DATA, Service),
    .ChildHandleOffset = offsetof(MTFTP4_INSTANCE_DATA, Handle),
    .ChildDestroyingOffset = offsetof(MTFTP4_INSTANCE_DATA, Destroying),
    .ChildProtocolGuid = &gEfiMtftp4ProtocolGuid,
    .ProtocolTemplate = &gMtftp4ProtocolTemplate,
    .ProtocolSize = sizeof(EFI_MTFTP4_PROTOCOL),
    .ConsumedChildProtocolGuid = &gEfiUdp4ProtocolGuid,
    .ChildInit = nullptr,
    .ChildTearDown = ChildTearDown,
    .ServiceRelease = ServiceRelease,
    .ChildDetach = ChildDetach,
};

EFI_STATUS ServiceCreate(EFI_HANDLE Controller, EFI_HANDLE DriverImage, MTFTP4_SERVICE_DATA **Result) {
  auto *service = PoolNewZero<MTFTP4_SERVICE_DATA>();
  if (service == nullptr) return EFI_OUT_OF_RESOURCES;
  service->Signature = MTFTP4_SERVICE_SIGNATURE;
  service->ServiceBinding = {Mtftp4CreateChild, Mtftp4DestroyChild};
  service->Controller = Controller;
  service->DriverImage = DriverImage;
  ListInitHead(&service->Children);
  EFI_STATUS status =
      ServiceChildCreate(Controller, DriverImage, &gEfiUdp4ServiceBindingProtocolGuid, &service->UdpChild);
  if (EFI_ERROR(status)) service->UdpChild = nullptr;
  if (!EFI_ERROR(status)) {
    status = gBS->OpenProtocol(service->UdpChild, &gEfiUdp4ProtocolGuid, reinterpret_cast<VOID **>(&service->Udp),
                               DriverImage, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
    if (EFI_ERROR(status)) service->Udp = nullptr;
  }
  if (EFI_ERROR(status)) {
    ServiceFree(service);
    return status;
  }
  *Result = service;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Mtftp4Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                  EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  if (!EFI_ERROR(gBS->OpenProtocol(Controller, &gEfiMtftp4ServiceBindingProtocolGuid, nullptr,
                                   This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL)))
    return EFI_ALREADY_STARTED;
  return gBS->OpenProtocol(Controller, &gEfiUdp4ServiceBindingProtocolGuid, nullptr, This->DriverBindingHandle,
                           Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
}

EFI_STATUS EFIAPI Mtftp4Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                              EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  if (!EFI_ERROR(gBS->OpenProtocol(Controller, &gEfiMtftp4ServiceBindingProtocolGuid, nullptr,
                                   This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL)))
    return EFI_ALREADY_STARTED;
  MTFTP4_SERVICE_DATA *service = nullptr;
  EFI_STATUS status = ServiceCreate(Controller, This->DriverBindingHandle, &service);
  if (EFI_ERROR(status)) return status;
  EFI_HANDLE handle = Controller;
  status = gBS->InstallProtocolInterface(&handle, &gEfiMtftp4ServiceBindingProtocolGuid, EFI_NATIVE_INTERFACE,
                                         &service->ServiceBinding);
  if (EFI_ERROR(status)) ServiceFree(service);
  return status;
}

EFI_STATUS EFIAPI Mtftp4Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                             EFI_HANDLE *ChildHandleBuffer) {
  return NetServiceStop(&kMtftp4Class, This, Controller, NumberOfChildren, ChildHandleBuffer);
}

EFI_STATUS EFIAPI Mtftp4CreateChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *ChildHandle) {
  return NetServiceCreateChild(&kMtftp4Class, This, ChildHandle);
}

EFI_STATUS EFIAPI Mtftp4DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE ChildHandle) {
  return NetServiceDestroyChild(&kMtftp4Class, This, ChildHandle);
}

}  // namespace

const NET_DROP_COUNTERS *Mtftp4ServiceDrops(EFI_HANDLE Controller) {
  return NetServiceDrops(&kMtftp4Class, Controller);
}

EFI_STATUS EFIAPI Mtftp4DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  DriverGlobalsInit(ImageHandle, SystemTable);
  const EFI_STATUS status = DriverModelInstall(ImageHandle, &gMtftp4DriverBinding, ImageHandle, nullptr, nullptr);
  if (EFI_ERROR(status)) return status;
  DriverSetUnload(ImageHandle, DefaultUnload);
  return EFI_SUCCESS;
}
