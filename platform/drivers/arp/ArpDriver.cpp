// Entry, driver binding and service binding of the ARP driver.
#include "platform/drivers/arp/ArpDriver.h"

#include "lib/base/DriverModel.h"
#include "net/lib/NetController.h"
#include "net/lib/NetDpc.h"
#include "net/lib/NetServiceBinding.h"
#include "net/lib/NetServiceChild.h"
#include "platform/drivers/arp/ArpImpl.h"
#include "platform/drivers/common/DriverGlobals.h"

namespace {

EFI_STATUS EFIAPI ArpSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                               EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
EFI_STATUS EFIAPI ArpStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                           EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
EFI_STATUS EFIAPI ArpStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                          EFI_HANDLE *ChildHandleBuffer);
EFI_STATUS EFIAPI ArpCreateChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *ChildHandle);
EFI_STATUS EFIAPI ArpDestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE ChildHandle);

EFI_DRIVER_BINDING_PROTOCOL gArpDriverBinding = {ArpSupported, ArpStart, ArpStop, ARP_DRIVER_VERSION, nullptr, nullptr};

constexpr EFI_ARP_PROTOCOL kArpProtocolTemplate = {ArpConfigure, ArpAdd,     ArpFind,  ArpDelete,
                                                   ArpFlush,     ArpRequest, ArpCancel};

// The managed-network configuration of the service's own child: ARP frames addressed to the
// station or broadcast, polled in the background.
constexpr EFI_MANAGED_NETWORK_CONFIG_DATA kArpMnpConfig = {
    0, 0, ETHER_TYPE_ARP, TRUE, FALSE, TRUE, FALSE, TRUE, FALSE, FALSE};

// Undoes ArpServiceCreate from whatever point it reached. The children are gone already.
VOID ArpServiceFree(ARP_SERVICE_DATA *Service) {
  NetDropStatisticsUninstall(&Service->Statistics);
  Service->Destroying = true;
  if (Service->Timer != nullptr) {
    gBS->SetTimer(Service->Timer, TimerCancel, 0);
    gBS->CloseEvent(Service->Timer);
  }
  if (Service->Mnp != nullptr) {
    // Runs a completed receive's deferred work (which only gives the frame back now), then
    // takes the posted receive out of the child before the token's memory goes.
    DpcDispatch();
    if (Service->RxPosted) Service->Mnp->Cancel(Service->Mnp, &Service->RxToken);
    DEBUG_ASSERT(!Service->RxDpcQueued);
    Service->Mnp->Configure(Service->Mnp, nullptr);
  }
  if (Service->RxToken.Event != nullptr) gBS->CloseEvent(Service->RxToken.Event);
  ArpFreeSentFrames(Service);
  ArpFreeTables(Service);
  if (Service->Mnp != nullptr)
    gBS->CloseProtocol(Service->MnpChild, &gEfiManagedNetworkProtocolGuid, Service->DriverImage, Service->Controller);
  if (Service->MnpChild != nullptr)
    ServiceChildDestroy(Service->Controller, Service->DriverImage, &gEfiManagedNetworkServiceBindingProtocolGuid,
                        Service->MnpChild);
  Service->Signature = 0;
  PoolFree(Service);
}

// Whoever still waits on the child is told now.
VOID ArpChildTearDown(VOID *Service, VOID *Child) {
  ArpCancelRequests(static_cast<ARP_SERVICE_DATA *>(Service), static_cast<ARP_INSTANCE_DATA *>(Child), nullptr,
                    nullptr);
}

VOID ArpServiceRelease(VOID *Service) { ArpServiceFree(static_cast<ARP_SERVICE_DATA *>(Service)); }

// Each child is recorded under our managed-network child, so that stopping that reaches it;
// the firmware stops us through that child too, when it goes.
constexpr NET_SERVICE_CLASS kArpClass = {
    .Name = "ARP",
    .ServiceBindingGuid = &gEfiArpServiceBindingProtocolGuid,
    .ServiceSignature = ARP_SERVICE_SIGNATURE,
    .BindingOffset = offsetof(ARP_SERVICE_DATA, ServiceBinding),
    .ChildrenOffset = offsetof(ARP_SERVICE_DATA, Children),
    .ChildCountOffset = offsetof(ARP_SERVICE_DATA, ChildCount),
    .DriverImageOffset = offsetof(ARP_SERVICE_DATA, DriverImage),
    .ChildParentOffset = offsetof(ARP_SERVICE_DATA, MnpChild),
    .ParentProtocolGuid = &gEfiManagedNetworkProtocolGuid,
    .DropsOffset = offsetof(ARP_SERVICE_DATA, Drops),
    .ChildSize = sizeof(ARP_INSTANCE_DATA),
    .ChildSignature = ARP_INSTANCE_SIGNATURE,
    .ChildProtocolOffset = offsetof(ARP_INSTANCE_DATA, Protocol),
    .ChildLinkOffset = offsetof(ARP_INSTANCE_DATA, Link),
    .ChildServiceOffset = offsetof(ARP_INSTANCE_DATA, Service),
    .ChildHandleOffset = offsetof(ARP_INSTANCE_DATA, Handle),
    .ChildDestroyingOffset = offsetof(ARP_INSTANCE_DATA, Destroying),
    .ChildProtocolGuid = &gEfiArpProtocolGuid,
    .ProtocolTemplate = &kArpProtocolTemplate,
    .ProtocolSize = sizeof(kArpProtocolTemplate),
    .ConsumedChildProtocolGuid = &gEfiManagedNetworkProtocolGuid,
    .ChildInit = nullptr,
    .ChildTearDown = ArpChildTearDown,
    .ServiceRelease = ArpServiceRelease,
    .ChildDetach = nullptr,
};

EFI_STATUS ArpServiceCreate(EFI_HANDLE Controller, EFI_HANDLE DriverImage, ARP_SERVICE_DATA **Result) {
  auto *service = PoolNewZero<ARP_SERVICE_DATA>();
  if (service == nullptr) return EFI_OUT_OF_RESOURCES;
  service->Signature = ARP_SERVICE_SIGNATURE;
  service->ServiceBinding = {ArpCreateChild, ArpDestroyChild};
  service->Controller = Controller;
  service->DriverImage = DriverImage;
  ListInitHead(&service->Children);
  ArpCacheInit(&service->Cache, 0);
  ListInitHead(&service->SentFrames);

  EFI_STATUS status =
      ServiceChildCreate(Controller, DriverImage, &gEfiManagedNetworkServiceBindingProtocolGuid, &service->MnpChild);
  if (EFI_ERROR(status)) service->MnpChild = nullptr;
  if (!EFI_ERROR(status)) {
    status = gBS->OpenProtocol(service->MnpChild, &gEfiManagedNetworkProtocolGuid,
                               reinterpret_cast<VOID **>(&service->Mnp), DriverImage, Controller,
                               EFI_OPEN_PROTOCOL_BY_DRIVER);
    if (EFI_ERROR(status)) service->Mnp = nullptr;
  }
  EFI_SIMPLE_NETWORK_MODE mode;
  ZeroMem(&mode, sizeof(mode));
  if (!EFI_ERROR(status)) {
    status = service->Mnp->GetModeData(service->Mnp, nullptr, &mode);
    if (status == EFI_NOT_STARTED) status = EFI_SUCCESS;
    if (!EFI_ERROR(status) && (mode.HwAddressSize == 0 || mode.HwAddressSize > sizeof(EFI_MAC_ADDRESS)))
      status = EFI_UNSUPPORTED;
  }
  if (!EFI_ERROR(status)) {
    service->HwAddressSize = mode.HwAddressSize;
    service->Cache.HwAddressSize = mode.HwAddressSize;
    service->HwType = mode.IfType;
    service->StationMac = mode.CurrentAddress;
    service->BroadcastMac = mode.BroadcastAddress;
    EFI_MANAGED_NETWORK_CONFIG_DATA config = kArpMnpConfig;
    status = service->Mnp->Configure(service->Mnp, &config);
  }
  if (!EFI_ERROR(status)) {
    status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, ArpRxNotify, service, &service->RxToken.Event);
    if (EFI_ERROR(status)) service->RxToken.Event = nullptr;
  }
  if (!EFI_ERROR(status)) {
    status = gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ArpTimerNotify, service, &service->Timer);
    if (EFI_ERROR(status)) service->Timer = nullptr;
  }
  if (!EFI_ERROR(status)) status = gBS->SetTimer(service->Timer, TimerPeriodic, ARP_TICK);
  if (EFI_ERROR(status)) {
    ArpServiceFree(service);
    return status;
  }
  *Result = service;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ArpSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                               EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  if (!EFI_ERROR(gBS->OpenProtocol(Controller, &gEfiArpServiceBindingProtocolGuid, nullptr, This->DriverBindingHandle,
                                   Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL)))
    return EFI_ALREADY_STARTED;
  return gBS->OpenProtocol(Controller, &gEfiManagedNetworkServiceBindingProtocolGuid, nullptr,
                           This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
}

EFI_STATUS EFIAPI ArpStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                           EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  if (!EFI_ERROR(gBS->OpenProtocol(Controller, &gEfiArpServiceBindingProtocolGuid, nullptr, This->DriverBindingHandle,
                                   Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL)))
    return EFI_ALREADY_STARTED;
  ARP_SERVICE_DATA *service = nullptr;
  EFI_STATUS status = ArpServiceCreate(Controller, This->DriverBindingHandle, &service);
  if (EFI_ERROR(status)) return status;
  EFI_HANDLE handle = Controller;
  status = gBS->InstallProtocolInterface(&handle, &gEfiArpServiceBindingProtocolGuid, EFI_NATIVE_INTERFACE,
                                         &service->ServiceBinding);
  if (EFI_ERROR(status)) {
    ArpServiceFree(service);
    return status;
  }
  NetDropStatisticsInstall(&service->Statistics, kArpClass.Name, Controller, &service->Drops);
  TplScope level(TPL_CALLBACK);
  ArpPostReceive(service);  // a failure here is retried by the timer
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ArpStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                          EFI_HANDLE *ChildHandleBuffer) {
  return NetServiceStop(&kArpClass, This, Controller, NumberOfChildren, ChildHandleBuffer);
}

EFI_STATUS EFIAPI ArpCreateChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *ChildHandle) {
  return NetServiceCreateChild(&kArpClass, This, ChildHandle);
}

EFI_STATUS EFIAPI ArpDestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE ChildHandle) {
  return NetServiceDestroyChild(&kArpClass, This, ChildHandle);
}

}  // namespace

const NET_DROP_COUNTERS *ArpServiceDrops(EFI_HANDLE Controller) { return NetServiceDrops(&kArpClass, Controller); }

EFI_STATUS EFIAPI ArpDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  DriverGlobalsInit(ImageHandle, SystemTable);
  EFI_STATUS status = DpcLibInit();
  if (EFI_ERROR(status)) return status;
  status = DriverModelInstall(ImageHandle, &gArpDriverBinding, ImageHandle, nullptr, nullptr);
  if (EFI_ERROR(status)) return status;
  DriverSetUnload(ImageHandle, DefaultUnload);
  return EFI_SUCCESS;
}
