// Entry, driver binding and service binding of the ARP driver.
#include "platform/drivers/arp/ArpDriver.h"

#include "lib/base/DriverModel.h"
#include "net/lib/NetController.h"
#include "net/lib/NetDpc.h"
#include "net/lib/NetDriverBinding.h"
#include "net/lib/NetServiceChild.h"
#include "platform/drivers/arp/ArpImpl.h"
#include "platform/drivers/common/DriverGlobals.h"

namespace {

// Filled by position, so the order must follow the member order of EFI_ARP_PROTOCOL.
constexpr EFI_ARP_PROTOCOL kArpProtocolTemplate = {ArpConfigure, ArpAdd,     ArpFind,  ArpDelete,
                                                   ArpFlush,     ArpRequest, ArpCancel};

// The managed-network configuration of the service's own child: ARP frames addressed to the
// station or broadcast, polled in the background.
constexpr EFI_MANAGED_NETWORK_CONFIG_DATA kArpMnpConfig = {
    0, 0, ETHER_TYPE_ARP, TRUE, FALSE, TRUE, FALSE, TRUE, FALSE, FALSE};

// Undoes ArpServiceCreate from whatever point it reached. The children are gone already.
VOID ArpServiceFree(ARP_SERVICE_DATA *Service) {
  // The published counters live inside this record, so they are withdrawn before it is taken
  // apart.
  NetDropStatisticsUninstall(&Service->Statistics);
  Service->Destroying = true;
  // The timer's notification has the service as its context, so it is stopped before anything it
  // uses goes away. Timer is null when creation failed before reaching it.
  if (Service->Timer != nullptr) {
    gBS->SetTimer(Service->Timer, TimerCancel, 0);
    gBS->CloseEvent(Service->Timer);
  }
  if (Service->Mnp != nullptr) {
    // Runs a completed receive's deferred work (which only gives the frame back now), then
    // takes the posted receive out of the child before the token's memory goes.
    DpcDispatch();
    if (Service->RxPosted) Service->Mnp->Cancel(Service->Mnp, &Service->RxToken);
    // A deferred receive still queued at this point would later run on a freed record.
    DEBUG_ASSERT(!Service->RxDpcQueued);
    // A null configuration resets the managed-network child and ends its outstanding operations.
    // That has to come before the receive event is closed and the sent frames are freed, because
    // their tokens belong to this child.
    Service->Mnp->Configure(Service->Mnp, nullptr);
  }
  if (Service->RxToken.Event != nullptr) gBS->CloseEvent(Service->RxToken.Event);
  ArpFreeSentFrames(Service);
  ArpFreeTables(Service);
  ServiceChildClose(Service->Controller, Service->DriverImage, &gEfiManagedNetworkServiceBindingProtocolGuid,
                    &gEfiManagedNetworkProtocolGuid, Service->MnpChild, Service->Mnp);
  // Cleared before the free so that a stale pointer no longer shows a valid service signature.
  Service->Signature = 0;
  PoolFree(Service);
}

// Whoever still waits on the child is told now.
VOID ArpChildTearDown(VOID *Service, VOID *Child) {
  // The two nulls match any address and any event, so every request of this child is cancelled
  // while requests of other children stay.
  ArpCancelRequests(static_cast<ARP_SERVICE_DATA *>(Service), static_cast<ARP_INSTANCE_DATA *>(Child), nullptr,
                    nullptr);
}

VOID ArpServiceRelease(VOID *Service) { ArpServiceFree(static_cast<ARP_SERVICE_DATA *>(Service)); }

// Listening starts once the service is there; a failure here is retried by the timer.
VOID ArpStarted(VOID *Service) {
  // The timer notification runs at the same level, so it cannot cut in while the first receive is
  // being posted.
  TplScope level(TPL_CALLBACK);
  ArpPostReceive(static_cast<ARP_SERVICE_DATA *>(Service));
}

// Each step runs only if status is still good, so the first failure skips the rest and reaches the
// single cleanup at the end. On failure the record is freed and Result is left unwritten; on
// success the caller gets the record, which ArpServiceRelease later frees.
EFI_STATUS ArpServiceCreate(EFI_HANDLE Controller, EFI_HANDLE DriverImage, VOID **Result) {
  auto *service = NetServiceRecordNew<ARP_SERVICE_DATA>(ARP_SERVICE_SIGNATURE, Controller, DriverImage);
  if (service == nullptr) return EFI_OUT_OF_RESOURCES;
  // The lists are set up before the first step that can fail, because ArpServiceFree goes through
  // them. The address size is 0 until the mode is known.
  ArpCacheInit(&service->Cache, 0);
  ListInitHead(&service->SentFrames);

  EFI_STATUS status = ServiceChildOpen(Controller, DriverImage, &gEfiManagedNetworkServiceBindingProtocolGuid,
                                       &gEfiManagedNetworkProtocolGuid, &service->MnpChild,
                                       reinterpret_cast<VOID **>(&service->Mnp));
  EFI_SIMPLE_NETWORK_MODE mode;
  // Zeroed so that a call that leaves the mode unfilled yields address size 0, which the check
  // below rejects.
  ZeroMem(&mode, sizeof(mode));
  if (!EFI_ERROR(status)) {
    status = service->Mnp->GetModeData(service->Mnp, nullptr, &mode);
    // The child is configured only further down, so EFI_NOT_STARTED is the expected answer here
    // and not a failure.
    if (status == EFI_NOT_STARTED) status = EFI_SUCCESS;
    // This size later sets the length of copies into EFI_MAC_ADDRESS fields, which hold 32 bytes:
    // 6 for Ethernet passes, 0 and 33 do not.
    if (!EFI_ERROR(status) && (mode.HwAddressSize == 0 || mode.HwAddressSize > sizeof(EFI_MAC_ADDRESS)))
      status = EFI_UNSUPPORTED;
  }
  if (!EFI_ERROR(status)) {
    service->HwAddressSize = mode.HwAddressSize;
    // The cache compares and copies with its own size, so both fields must hold the same value.
    service->Cache.HwAddressSize = mode.HwAddressSize;
    service->HwType = mode.IfType;
    service->StationMac = mode.CurrentAddress;
    service->BroadcastMac = mode.BroadcastAddress;
    // Configure takes a pointer to non-const data, so it gets a local copy of the constant.
    EFI_MANAGED_NETWORK_CONFIG_DATA config = kArpMnpConfig;
    status = service->Mnp->Configure(service->Mnp, &config);
  }
  if (!EFI_ERROR(status)) {
    status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, ArpRxNotify, service, &service->RxToken.Event);
    // Put back to null so that ArpServiceFree does not close an event that was never created; the
    // timer below is handled the same way.
    if (EFI_ERROR(status)) service->RxToken.Event = nullptr;
  }
  if (!EFI_ERROR(status)) {
    status = gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ArpTimerNotify, service, &service->Timer);
    if (EFI_ERROR(status)) service->Timer = nullptr;
  }
  // Started last, when everything its notification may use is in place. Ten of these ticks make up
  // the default retry interval of 1 s.
  if (!EFI_ERROR(status)) status = gBS->SetTimer(service->Timer, TimerPeriodic, ARP_TICK);
  if (EFI_ERROR(status)) {
    ArpServiceFree(service);
    return status;
  }
  *Result = service;
  return EFI_SUCCESS;
}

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
    .BelowGuid = &gEfiManagedNetworkServiceBindingProtocolGuid,
    .ServiceCreate = ArpServiceCreate,
    .StatisticsOffset = offsetof(ARP_SERVICE_DATA, Statistics),
    .Started = ArpStarted,
};

EFI_DRIVER_BINDING_PROTOCOL gArpDriverBinding = NetDriverBindingOf<kArpClass>(ARP_DRIVER_VERSION);

}  // namespace

// The counters are part of the service record, so the returned pointer must not be used after the
// service on Controller has stopped.
const NET_DROP_COUNTERS *ArpServiceDrops(EFI_HANDLE Controller) { return NetServiceDrops(&kArpClass, Controller); }

// The globals come first because the later calls depend on the boot services they provide. The
// deferred-call library is checked before the binding is installed, so without it no controller is
// ever offered to this driver. The unload handler is set only once there is a binding to remove.
EFI_STATUS EFIAPI ArpDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  DriverGlobalsInit(ImageHandle, SystemTable);
  EFI_STATUS status = DpcLibInit();
  if (EFI_ERROR(status)) return status;
  status = DriverModelInstall(ImageHandle, &gArpDriverBinding, ImageHandle, nullptr, nullptr);
  if (EFI_ERROR(status)) return status;
  DriverSetUnload(ImageHandle, DefaultUnload);
  return EFI_SUCCESS;
}
