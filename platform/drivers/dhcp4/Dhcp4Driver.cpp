// Entry, driver binding and service binding of the DHCP driver.
#include "platform/drivers/dhcp4/Dhcp4Driver.h"

#include "lib/base/DriverModel.h"
#include "net/lib/NetAddress.h"
#include "net/lib/NetController.h"
#include "net/lib/NetDpc.h"
#include "net/lib/NetDriverBinding.h"
#include "net/lib/NetServiceChild.h"
#include "platform/drivers/common/DriverGlobals.h"
#include "platform/drivers/dhcp4/Dhcp4Impl.h"

namespace {

// Sets up the driver at entry and gives each bound controller one service record holding the
// client state machine, a UDP4 child, a receive event and a periodic timer. The class record
// describes that record and its children by offsets; the shared binding code works from it and
// calls back here to create or release a service and to tear down a child. A creation that fails
// part way ends in the same routine as a normal release.
constexpr EFI_DHCP4_PROTOCOL kDhcp4ProtocolTemplate = {Dhcp4GetModeData,    Dhcp4Configure, Dhcp4Start,
                                                       Dhcp4RenewRebind,    Dhcp4Release,   Dhcp4Stop,
                                                       Dhcp4Build,          Dhcp4TransmitReceive, Dhcp4Parse};

// Also takes a record that creation left half built, hence the null tests. The timer goes first,
// because a tick would work on the record being freed. Dhcp4FreeSends can cancel a send only while
// the UDP child is configured, so it runs before Dhcp4ReleaseUdp, and the receive event is closed
// after the receive that uses it was aborted.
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
  ServiceChildClose(Service->Controller, Service->DriverImage, &gEfiUdp4ServiceBindingProtocolGuid,
                    &gEfiUdp4ProtocolGuid, Service->UdpChild, Service->Udp);
  Service->Signature = 0;
  PoolFree(Service);
}

EFI_STATUS Dhcp4ServiceCreate(EFI_HANDLE Controller, EFI_HANDLE DriverImage, VOID **Result) {
  auto *service = NetServiceRecordNew<DHCP4_SERVICE_DATA>(DHCP4_SERVICE_SIGNATURE, Controller, DriverImage);
  if (service == nullptr) return EFI_OUT_OF_RESOURCES;
  // Set up before the first step that can fail, because Dhcp4ServiceFree walks this list.
  ListInitHead(&service->Sends);
  // The start of the sequence Dhcp4Input steps through. Each address byte is folded in below: a
  // seed of 1 with bytes 2 and 3 becomes 33, then 1026.
  service->Random = RandomSeed();

  UINTN macLength = 0;
  EFI_STATUS status = MacAddressOf(Controller, &service->Mac, &macLength);
  // The client's Mac and the chaddr field hold 16 bytes; Ethernet's 6 pass. An accepted length
  // therefore fits the UINT8 below.
  if (!EFI_ERROR(status) && (macLength == 0 || macLength > 16)) status = EFI_UNSUPPORTED;
  service->MacLength = UINT8(macLength);
  if (!EFI_ERROR(status)) {
    // Mixed in, so that two NICs started at one moment pick different transactions.
    for (UINTN i = 0; i < macLength; ++i) service->Random = service->Random * 31 + service->Mac.Addr[i];
    Dhcp4ClientInit(&service->Client, service->Mac.Addr, service->MacLength);
    status = ServiceChildOpen(Controller, DriverImage, &gEfiUdp4ServiceBindingProtocolGuid, &gEfiUdp4ProtocolGuid,
                              &service->UdpChild, reinterpret_cast<VOID **>(&service->Udp));
  }
  if (!EFI_ERROR(status)) {
    // This event and the timer both notify at TPL_CALLBACK, so neither handler interrupts the
    // other while it changes the record.
    status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Dhcp4RxNotify, service, &service->RxToken.Event);
    if (EFI_ERROR(status)) service->RxToken.Event = nullptr;
  }
  if (!EFI_ERROR(status)) {
    status = gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Dhcp4TimerNotify, service, &service->Timer);
    if (EFI_ERROR(status)) service->Timer = nullptr;
  }
  // Started last, when all that a tick may touch exists. DHCP4_TICK is 1000000 units of 100 ns,
  // ten ticks a second.
  if (!EFI_ERROR(status)) status = gBS->SetTimer(service->Timer, TimerPeriodic, DHCP4_TICK);
  if (EFI_ERROR(status)) {
    Dhcp4ServiceFree(service);
    return status;
  }
  *Result = service;
  return EFI_SUCCESS;
}

// The configured child going takes the configuration and the lease with it.
VOID Dhcp4ChildTearDown(VOID *Service, VOID *Child) {
  auto *service = static_cast<DHCP4_SERVICE_DATA *>(Service);
  // A child that is not the configured one goes without touching the lease.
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
    .BelowGuid = &gEfiUdp4ServiceBindingProtocolGuid,
    .ServiceCreate = Dhcp4ServiceCreate,
    .StatisticsOffset = offsetof(DHCP4_SERVICE_DATA, Statistics),
    .Started = nullptr,
};

EFI_DRIVER_BINDING_PROTOCOL gDhcp4DriverBinding = NetDriverBindingOf<kDhcp4Class>(DHCP4_DRIVER_VERSION);

}  // namespace

const NET_DROP_COUNTERS *Dhcp4ServiceDrops(EFI_HANDLE Controller) { return NetServiceDrops(&kDhcp4Class, Controller); }

EFI_STATUS EFIAPI Dhcp4DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // Globals and the DPC library come before the install, since from then on the firmware may call
  // the binding.
  DriverGlobalsInit(ImageHandle, SystemTable);
  DpcLibInit();
  EFI_STATUS status = DriverModelInstall(ImageHandle, &gDhcp4DriverBinding, ImageHandle, nullptr, nullptr);
  if (EFI_ERROR(status)) return status;
  DriverSetUnload(ImageHandle, DefaultUnload);
  return EFI_SUCCESS;
}
