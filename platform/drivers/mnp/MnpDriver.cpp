// Entry, driver binding and service binding of the managed network driver.
#include "platform/drivers/mnp/MnpDriver.h"

#include "lib/base/DriverModel.h"
#include "net/lib/NetController.h"
#include "net/lib/NetDpc.h"
#include "net/lib/NetList.h"
#include "net/lib/NetServiceChild.h"
#include "platform/drivers/common/DriverGlobals.h"
#include "platform/drivers/mnp/MnpImpl.h"

namespace {

EFI_STATUS EFIAPI MnpSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                               EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
EFI_STATUS EFIAPI MnpStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                           EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
EFI_STATUS EFIAPI MnpStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                          EFI_HANDLE *ChildHandleBuffer);
EFI_STATUS EFIAPI MnpCreateChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *ChildHandle);
EFI_STATUS EFIAPI MnpDestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE ChildHandle);

EFI_DRIVER_BINDING_PROTOCOL gMnpDriverBinding = {MnpSupported, MnpStart, MnpStop, MNP_DRIVER_VERSION, nullptr, nullptr};

constexpr EFI_MANAGED_NETWORK_PROTOCOL kMnpProtocolTemplate = {
    MnpGetModeData, MnpConfigure, MnpMcastIpToMac, MnpGroups, MnpTransmit, MnpReceive, MnpCancel, MnpPoll};

// The largest frame payload we accept from an SNP's mode (a jumbo frame with room to spare).
constexpr UINT32 kMaxPacketSizeLimit = 16384;

// The SNP's mode comes from another driver: we build and parse headers as destination,
// source, type, so the mode must describe that layout with sane sizes.
bool ModeUsable(const EFI_SIMPLE_NETWORK_MODE *Mode) {
  if (Mode == nullptr) return false;
  if (Mode->HwAddressSize == 0 || Mode->HwAddressSize > sizeof(EFI_MAC_ADDRESS)) return false;
  if (Mode->MediaHeaderSize != 2 * Mode->HwAddressSize + sizeof(UINT16)) return false;
  return Mode->MaxPacketSize != 0 && Mode->MaxPacketSize <= kMaxPacketSizeLimit;
}

// Brings SNP to the initialised state, remembering which steps were ours to undo.
EFI_STATUS SnpBringUp(MNP_SERVICE_DATA *Service) {
  EFI_SIMPLE_NETWORK_PROTOCOL *snp = Service->Snp;
  if (snp->Mode->State == EfiSimpleNetworkStopped) {
    EFI_STATUS status = snp->Start(snp);
    if (EFI_ERROR(status)) return status;
    Service->SnpStartedHere = true;
  }
  if (snp->Mode->State == EfiSimpleNetworkStarted) {
    EFI_STATUS status = snp->Initialize(snp, 0, 0);
    if (EFI_ERROR(status)) return status;
    Service->SnpInitializedHere = true;
  }
  return snp->Mode->State == EfiSimpleNetworkInitialized ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

VOID SnpBringDown(MNP_SERVICE_DATA *Service) {
  EFI_SIMPLE_NETWORK_PROTOCOL *snp = Service->Snp;
  if (Service->SnpInitializedHere) snp->Shutdown(snp);
  if (Service->SnpStartedHere) snp->Stop(snp);
  Service->SnpInitializedHere = false;
  Service->SnpStartedHere = false;
}

// Undoes MnpServiceCreate in reverse, from whatever point it reached.
VOID MnpServiceFree(MNP_SERVICE_DATA *Service) {
  if (Service->PollTimer != nullptr) {
    gBS->SetTimer(Service->PollTimer, TimerCancel, 0);
    gBS->CloseEvent(Service->PollTimer);
  }
  MnpFreeBuffers(Service);
  MnpFreeGroups(Service);
  if (Service->Snp != nullptr) {
    SnpBringDown(Service);
    gBS->CloseProtocol(Service->Controller, &gEfiSimpleNetworkProtocolGuid, Service->DriverImage, Service->Controller);
  }
  Service->Signature = 0;
  PoolFree(Service);
}

EFI_STATUS MnpServiceCreate(EFI_HANDLE Controller, EFI_HANDLE DriverImage, MNP_SERVICE_DATA **Result) {
  auto *service = PoolNewZero<MNP_SERVICE_DATA>();
  if (service == nullptr) return EFI_OUT_OF_RESOURCES;
  service->Signature = MNP_SERVICE_SIGNATURE;
  service->ServiceBinding = {MnpCreateChild, MnpDestroyChild};
  service->Controller = Controller;
  service->DriverImage = DriverImage;
  ListInitHead(&service->Children);
  ListInitHead(&service->Groups);
  ListInitHead(&service->Delivered);
  ListInitHead(&service->FreeRxBuffers);
  ListInitHead(&service->TxBuffers);

  EFI_SIMPLE_NETWORK_PROTOCOL *snp = nullptr;
  EFI_STATUS status = gBS->OpenProtocol(Controller, &gEfiSimpleNetworkProtocolGuid, reinterpret_cast<VOID **>(&snp),
                                        DriverImage, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(status)) {
    PoolFree(service);
    return status;
  }
  service->Snp = snp;
  if (!ModeUsable(snp->Mode)) {
    MnpServiceFree(service);
    return EFI_UNSUPPORTED;
  }
  service->HwAddressSize = snp->Mode->HwAddressSize;
  service->MediaHeaderSize = snp->Mode->MediaHeaderSize;
  service->BufferSize = snp->Mode->MediaHeaderSize + snp->Mode->MaxPacketSize;

  status = SnpBringUp(service);
  if (!EFI_ERROR(status)) {
    service->Scratch = static_cast<UINT8 *>(PoolAlloc(service->BufferSize));
    if (service->Scratch == nullptr) status = EFI_OUT_OF_RESOURCES;
  }
  if (!EFI_ERROR(status)) {
    status = gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, MnpPollTimerNotify, service,
                              &service->PollTimer);
    if (EFI_ERROR(status)) service->PollTimer = nullptr;
  }
  if (EFI_ERROR(status)) {
    MnpServiceFree(service);
    return status;
  }
  *Result = service;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MnpSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                               EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  if (!EFI_ERROR(gBS->OpenProtocol(Controller, &gEfiManagedNetworkServiceBindingProtocolGuid, nullptr,
                                   This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL)))
    return EFI_ALREADY_STARTED;
  return gBS->OpenProtocol(Controller, &gEfiSimpleNetworkProtocolGuid, nullptr, This->DriverBindingHandle, Controller,
                           EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
}

EFI_STATUS EFIAPI MnpStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                           EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  if (!EFI_ERROR(gBS->OpenProtocol(Controller, &gEfiManagedNetworkServiceBindingProtocolGuid, nullptr,
                                   This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL)))
    return EFI_ALREADY_STARTED;
  MNP_SERVICE_DATA *service = nullptr;
  EFI_STATUS status = MnpServiceCreate(Controller, This->DriverBindingHandle, &service);
  if (EFI_ERROR(status)) return status;
  EFI_HANDLE handle = Controller;
  status = gBS->InstallProtocolInterface(&handle, &gEfiManagedNetworkServiceBindingProtocolGuid, EFI_NATIVE_INTERFACE,
                                         &service->ServiceBinding);
  if (EFI_ERROR(status)) MnpServiceFree(service);
  return status;
}

EFI_STATUS MnpDestroyListed(MNP_SERVICE_DATA *Service, UINTN Count, EFI_HANDLE *Handles) {
  EFI_STATUS result = EFI_SUCCESS;
  LIST_LINK *link;
  LIST_LINK *next;
  LIST_FOR_EACH_SAFE(link, next, &Service->Children) {
    MNP_INSTANCE_DATA *instance = RECORD_FROM(link, MNP_INSTANCE_DATA, Link, MNP_INSTANCE_SIGNATURE);
    if (instance->Destroying) continue;  // being destroyed further up the stack
    if (Count != 0 && !HandleInBuffer(instance->Handle, Count, Handles)) continue;
    EFI_STATUS status = MnpDestroyChild(&Service->ServiceBinding, instance->Handle);
    if (EFI_ERROR(status)) result = status;
    // A destroy runs other drivers' Stop, which may destroy further children: start over.
    next = Service->Children.ForwardLink;
    if (EFI_ERROR(status)) break;
  }
  return result;
}

EFI_STATUS EFIAPI MnpStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                          EFI_HANDLE *ChildHandleBuffer) {
  EFI_SERVICE_BINDING_PROTOCOL *binding = nullptr;
  if (EFI_ERROR(gBS->OpenProtocol(Controller, &gEfiManagedNetworkServiceBindingProtocolGuid,
                                  reinterpret_cast<VOID **>(&binding), This->DriverBindingHandle, Controller,
                                  EFI_OPEN_PROTOCOL_GET_PROTOCOL)))
    return EFI_DEVICE_ERROR;
  MNP_SERVICE_DATA *service = MnpServiceFromBinding(binding);

  if (NumberOfChildren != 0) return MnpDestroyListed(service, NumberOfChildren, ChildHandleBuffer);

  // The whole controller: children first (the firmware normally named them already).
  EFI_STATUS status = MnpDestroyListed(service, 0, nullptr);
  if (EFI_ERROR(status) || !IsListEmpty(&service->Children)) return EFI_DEVICE_ERROR;
  status = gBS->UninstallProtocolInterface(Controller, &gEfiManagedNetworkServiceBindingProtocolGuid,
                                           &service->ServiceBinding);
  if (EFI_ERROR(status)) return status;
  MnpServiceFree(service);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MnpCreateChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *ChildHandle) {
  if (This == nullptr || ChildHandle == nullptr) return EFI_INVALID_PARAMETER;
  MNP_SERVICE_DATA *service = MnpServiceFromBinding(This);

  auto *instance = PoolNewZero<MNP_INSTANCE_DATA>();
  if (instance == nullptr) return EFI_OUT_OF_RESOURCES;
  instance->Signature = MNP_INSTANCE_SIGNATURE;
  instance->Protocol = kMnpProtocolTemplate;
  instance->Service = service;
  ListInitHead(&instance->Link);
  ListInitHead(&instance->RxQueue);
  ListInitHead(&instance->Joins);
  TokenMapInit(&instance->RxTokens);

  // Recorded under the controller, so that stopping the controller reaches it.
  EFI_STATUS status = ServiceChildInstall(ChildHandle, &gEfiManagedNetworkProtocolGuid, &instance->Protocol,
                                          service->Controller, &gEfiSimpleNetworkProtocolGuid, service->DriverImage);
  if (EFI_ERROR(status)) {
    PoolFree(instance);
    return status;
  }
  instance->Handle = *ChildHandle;
  TplScope level(TPL_CALLBACK);
  ListInsertTail(&service->Children, &instance->Link);
  service->ChildCount++;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MnpDestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE ChildHandle) {
  if (This == nullptr || ChildHandle == nullptr) return EFI_INVALID_PARAMETER;
  MNP_SERVICE_DATA *service = MnpServiceFromBinding(This);
  EFI_MANAGED_NETWORK_PROTOCOL *protocol = nullptr;
  if (EFI_ERROR(gBS->OpenProtocol(ChildHandle, &gEfiManagedNetworkProtocolGuid, reinterpret_cast<VOID **>(&protocol),
                                  service->DriverImage, ChildHandle, EFI_OPEN_PROTOCOL_GET_PROTOCOL)))
    return EFI_UNSUPPORTED;
  MNP_INSTANCE_DATA *instance = MnpInstanceFromProtocol(protocol);
  if (instance->Service != service) return EFI_INVALID_PARAMETER;
  if (instance->Destroying) return EFI_SUCCESS;
  instance->Destroying = true;

  // Consumers that hold the child BY_DRIVER are stopped by the firmware here.
  EFI_STATUS status = ServiceChildUninstall(ChildHandle, &gEfiManagedNetworkProtocolGuid, &instance->Protocol,
                                            service->Controller, &gEfiSimpleNetworkProtocolGuid, service->DriverImage);
  if (EFI_ERROR(status)) {
    instance->Destroying = false;
    return status;
  }
  {
    TplScope level(TPL_CALLBACK);
    MnpResetInstance(instance);
    ListRemove(&instance->Link);
    service->ChildCount--;
    MnpApplyFilters(service);
  }
  TokenMapClean(&instance->RxTokens);
  instance->Signature = 0;
  PoolFree(instance);
  DpcDispatch();
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI MnpDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  DriverGlobalsInit(ImageHandle, SystemTable);
  EFI_STATUS status = DpcLibInit();
  if (EFI_ERROR(status)) return status;
  status = DriverModelInstall(ImageHandle, &gMnpDriverBinding, ImageHandle, nullptr, nullptr);
  if (EFI_ERROR(status)) return status;
  DriverSetUnload(ImageHandle, DefaultUnload);
  return EFI_SUCCESS;
}
