// Entry, driver binding and service binding of the DHCP driver.
#include "platform/drivers/dhcp4/Dhcp4Driver.h"

#include "lib/base/DriverModel.h"
#include "net/lib/NetAddress.h"
#include "net/lib/NetController.h"
#include "net/lib/NetDpc.h"
#include "net/lib/NetServiceBinding.h"
#include "net/lib/NetServiceChild.h"
#include "platform/drivers/common/DriverGlobals.h"
#include "platform/drivers/dhcp4/Dhcp4Impl.h"

namespace {

EFI_STATUS EFIAPI Dhcp4Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                 EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
EFI_STATUS EFIAPI Dhcp4BindingStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                    EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
EFI_STATUS EFIAPI Dhcp4BindingStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                                   EFI_HANDLE *ChildHandleBuffer);
EFI_STATUS EFIAPI Dhcp4CreateChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *ChildHandle);
EFI_STATUS EFIAPI Dhcp4DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE ChildHandle);

EFI_DRIVER_BINDING_PROTOCOL gDhcp4DriverBinding = {Dhcp4Supported, Dhcp4BindingStart, Dhcp4BindingStop,
                                                   DHCP4_DRIVER_VERSION, nullptr, nullptr};

constexpr EFI_DHCP4_PROTOCOL kDhcp4ProtocolTemplate = {Dhcp4GetModeData,    Dhcp4Configure, Dhcp4Start,
                                                       Dhcp4RenewRebind,    Dhcp4Release,   Dhcp4Stop,
                                                       Dhcp4Build,          Dhcp4TransmitReceive, Dhcp4Parse};

VOID Dhcp4ServiceFree(DHCP4_SERVICE_DATA *Service) {
  NetDropStatisticsUninstall(&Service->Statistics);
  if (Service->Timer != nullptr) {
    gBS->SetTimer(Service->Timer, TimerCancel, 0);
    gBS->CloseEvent(Service->Timer);
  }
  Dhcp4ResetService(Service);
  Dhcp4FreeSends(Service);
  Dhcp4ReleaseUdp(Service);
  if (Service->RxToken.Event != nullptr) gBS->CloseEvent(Service->RxToken.Event);
  if (Service->Udp != nullptr)
    gBS->CloseProtocol(Service->UdpChild, &gEfiUdp4ProtocolGuid, Service->DriverImage, Service->Controller);
  if (Service->UdpChild != nullptr)
    ServiceChildDestroy(Service->Controller, Service->DriverImage, &gEfiUdp4ServiceBindingProtocolGuid,
                        Service->UdpChild);
  Service->Signature = 0;
  PoolFree(Service);
}

// The configured child going takes the configuration and the lease with it.
VOID Dhcp4ChildTearDown(VOID *Service, VOID *Child) {
  auto *service = static_cast<DHCP4_SERVICE_DATA *>(Service);
  if (service->Active == Child) Dhcp4ResetService(service);
}

VOID Dhcp4ServiceRelease(VOID *Service) { Dhcp4ServiceFree(static_cast<DHCP4_SERVICE_DATA *>(Service)); }

// Each child is recorded under the service's UDP child; the firmware stops us through that
// child when the UDP layer goes.
constexpr NET_SERVICE_CLASS kDhcp4Class = {
    .Name = "DHCP4",
    .ServiceBindingGuid = &gEfiDhcp4ServiceBindingProtocolGuid,
    .ServiceSignature = DHCP4_SERVICE_SIGNATURE,
    .BindingOffset = offsetof(DHCP4_SERVICE_DATA, ServiceBinding),
    .ChildrenOffset = offsetof(DHCP4_SERVICE_DATA, Children),
    .ChildCountOffset = offsetof(DHCP4_SERVICE_DATA, ChildCount),
    .DriverImageOffset = offsetof(DHCP4_SERVICE_DATA, DriverImage),
    .ChildParentOffset = offsetof(DHCP4_SERVICE_DATA, UdpChild),
    .ParentProtocolGuid = &gEfiUdp4ProtocolGuid,
    .DropsOffset = offsetof(DHCP4_SERVICE_DATA, Drops),
    .ChildSize = sizeof(DHCP4_INSTANCE_DATA),
    .ChildSignature = DHCP4_INSTANCE_SIGNATURE,
    .ChildProtocolOffset = offsetof(DHCP4_INSTANCE_DATA, Protocol),
    .ChildLinkOffset = offsetof(DHCP4_INSTANCE_DATA, Link),
    .ChildServiceOffset = offsetof(DHCP4_INSTANCE_DATA, Service),
    .ChildHandleOffset = offsetof(DHCP4_INSTANCE_DATA, Handle),
    .ChildDestroyingOffset = offsetof(DHCP4_INSTANCE_DATA, Destroying),
    .ChildProtocolGuid = &gEfiDhcp4ProtocolGuid,
    .ProtocolTemplate = &kDhcp4ProtocolTemplate,
    .ProtocolSize = sizeof(kDhcp4ProtocolTemplate),
    .ConsumedChildProtocolGuid = &gEfiUdp4ProtocolGuid,
    .ChildInit = nullptr,
    .ChildTearDown = Dhcp4ChildTearDown,
    .ServiceRelease = Dhcp4ServiceRelease,
    .ChildDetach = nullptr,
};

EFI_STATUS Dhcp4ServiceCreate(EFI_HANDLE Controller, EFI_HANDLE DriverImage, DHCP4_SERVICE_DATA **Result) {
  auto *service = PoolNewZero<DHCP4_SERVICE_DATA>();
  if (service == nullptr) return EFI_OUT_OF_RESOURCES;
  service->Signature = DHCP4_SERVICE_SIGNATURE;
  service->ServiceBinding = {Dhcp4CreateChild, Dhcp4DestroyChild};
  service->Controller = Controller;
  service->DriverImage = DriverImage;
  ListInitHead(&service->Children);
  ListInitHead(&service->Sends);
  service->Random = RandomSeed();

  UINTN macLength = 0;
  EFI_STATUS status = MacAddressOf(Controller, &service->Mac, &macLength);
  if (!EFI_ERROR(status) && (macLength == 0 || macLength > 16)) status = EFI_UNSUPPORTED;
  service->MacLength = UINT8(macLength);
  if (!EFI_ERROR(status)) {
    // Mixed in, so that two NICs started at one moment pick different transactions.
    for (UINTN i = 0; i < macLength; ++i) service->Random = service->Random * 31 + service->Mac.Addr[i];
    Dhcp4ClientInit(&service->Client, service->Mac.Addr, service->MacLength);
    status = ServiceChildCreate(Controller, DriverImage, &gEfiUdp4ServiceBindingProtocolGuid, &service->UdpChild);
    if (EFI_ERROR(status)) service->UdpChild = nullptr;
  }
  if (!EFI_ERROR(status)) {
    status = gBS->OpenProtocol(service->UdpChild, &gEfiUdp4ProtocolGuid, reinterpret_cast<VOID **>(&service->Udp),
                               DriverImage, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
    if (EFI_ERROR(status)) service->Udp = nullptr;
  }
  if (!EFI_ERROR(status)) {
    status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Dhcp4RxNotify, service, &service->RxToken.Event);
    if (EFI_ERROR(status)) service->RxToken.Event = nullptr;
  }
  if (!EFI_ERROR(status)) {
    status = gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Dhcp4TimerNotify, service, &service->Timer);
    if (EFI_ERROR(status)) service->Timer = nullptr;
  }
  if (!EFI_ERROR(status)) status = gBS->SetTimer(service->Timer, TimerPeriodic, DHCP4_TICK);
  if (EFI_ERROR(status)) {
    Dhcp4ServiceFree(service);
    return status;
  }
  *Result = service;
  return EFI_SUCCESS;
}

bool HasOurBinding(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller) {
  return !EFI_ERROR(gBS->OpenProtocol(Controller, &gEfiDhcp4ServiceBindingProtocolGuid, nullptr,
                                      This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL));
}

EFI_STATUS EFIAPI Dhcp4Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                 EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  if (HasOurBinding(This, Controller)) return EFI_ALREADY_STARTED;
  return gBS->OpenProtocol(Controller, &gEfiUdp4ServiceBindingProtocolGuid, nullptr, This->DriverBindingHandle,
                           Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
}

EFI_STATUS EFIAPI Dhcp4BindingStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                    EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  if (HasOurBinding(This, Controller)) return EFI_ALREADY_STARTED;
  DHCP4_SERVICE_DATA *service = nullptr;
  EFI_STATUS status = Dhcp4ServiceCreate(Controller, This->DriverBindingHandle, &service);
  if (EFI_ERROR(status)) return status;
  EFI_HANDLE handle = Controller;
  status = gBS->InstallProtocolInterface(&handle, &gEfiDhcp4ServiceBindingProtocolGuid, EFI_NATIVE_INTERFACE,
                                         &service->ServiceBinding);
  if (EFI_ERROR(status)) {
    Dhcp4ServiceFree(service);
    return status;
  }
  NetDropStatisticsInstall(&service->Statistics, kDhcp4Class.Name, Controller, &service->Drops);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Dhcp4BindingStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                                   EFI_HANDLE *ChildHandleBuffer) {
  return NetServiceStop(&kDhcp4Class, This, Controller, NumberOfChildren, ChildHandleBuffer);
}

EFI_STATUS EFIAPI Dhcp4CreateChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *ChildHandle) {
  return NetServiceCreateChild(&kDhcp4Class, This, ChildHandle);
}

EFI_STATUS EFIAPI Dhcp4DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE ChildHandle) {
  return NetServiceDestroyChild(&kDhcp4Class, This, ChildHandle);
}

}  // namespace

const NET_DROP_COUNTERS *Dhcp4ServiceDrops(EFI_HANDLE Controller) { return NetServiceDrops(&kDhcp4Class, Controller); }

EFI_STATUS EFIAPI Dhcp4DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  DriverGlobalsInit(ImageHandle, SystemTable);
  DpcLibInit();
  EFI_STATUS status = DriverModelInstall(ImageHandle, &gDhcp4DriverBinding, ImageHandle, nullptr, nullptr);
  if (EFI_ERROR(status)) return status;
  DriverSetUnload(ImageHandle, DefaultUnload);
  return EFI_SUCCESS;
}
