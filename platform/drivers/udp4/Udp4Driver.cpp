// Entry, driver binding and service binding of the UDP driver.
#include "platform/drivers/udp4/Udp4Driver.h"

#include "lib/base/DriverModel.h"
#include "net/lib/NetController.h"
#include "net/lib/NetDpc.h"
#include "net/lib/NetDriverBinding.h"
#include "net/lib/NetServiceChild.h"
#include "platform/drivers/common/DriverGlobals.h"
#include "platform/drivers/udp4/Udp4Impl.h"

namespace {

// The entries are positional and must stay in the order of the protocol's members.
constexpr EFI_UDP4_PROTOCOL kUdp4ProtocolTemplate = {Udp4GetModeData, Udp4Configure, Udp4Groups, Udp4Routes,
                                                     Udp4Transmit,    Udp4Receive,   Udp4Cancel, Udp4Poll};

// Also runs when Udp4ServiceCreate fails halfway, at which point the IPv4 child may not have been
// opened.
VOID Udp4ServiceFree(UDP4_SERVICE_DATA *Service) {
  NetDropStatisticsUninstall(&Service->Statistics);
  ServiceChildClose(Service->Controller, Service->DriverImage, &gEfiIp4ServiceBindingProtocolGuid,
                    &gEfiIp4ProtocolGuid, Service->IpChild, Service->Ip);
  // Clearing the signature before the memory is freed keeps a stale pointer from passing for a
  // live service.
  Service->Signature = 0;
  PoolFree(Service);
}

// Result is written only on success; on failure the record is freed here and the caller has
// nothing to release. The IPv4 child is opened but not configured, as it carries no traffic.
EFI_STATUS Udp4ServiceCreate(EFI_HANDLE Controller, EFI_HANDLE DriverImage, VOID **Result) {
  auto *service = NetServiceRecordNew<UDP4_SERVICE_DATA>(UDP4_SERVICE_SIGNATURE, Controller, DriverImage);
  if (service == nullptr) return EFI_OUT_OF_RESOURCES;
  // The search for ephemeral ports starts at 49152; left at 0, it would hand out ports below the
  // range.
  service->NextPort = UDP4_EPHEMERAL_FIRST;
  EFI_STATUS status = ServiceChildOpen(Controller, DriverImage, &gEfiIp4ServiceBindingProtocolGuid,
                                       &gEfiIp4ProtocolGuid, &service->IpChild, reinterpret_cast<VOID **>(&service->Ip));
  if (EFI_ERROR(status)) {
    Udp4ServiceFree(service);
    return status;
  }
  *Result = service;
  return EFI_SUCCESS;
}

// The lists and the token map must be valid before anything else touches the child, since
// Udp4ChildTearDown walks them even if the child was never configured.
VOID Udp4ChildInit(VOID *Service, VOID *Child) {
  auto *instance = static_cast<UDP4_INSTANCE_DATA *>(Child);
  TokenMapInit(&instance->RxTokens);
  ListInitHead(&instance->Sends);
  ListInitHead(&instance->Delivered);
  ListInitHead(&instance->FreeWraps);
}

// Reset comes first because it cancels the waiting tokens, which needs the token map intact; the
// map is cleaned last.
VOID Udp4ChildTearDown(VOID *Service, VOID *Child) {
  auto *instance = static_cast<UDP4_INSTANCE_DATA *>(Child);
  Udp4InstanceReset(instance);
  // Reset does not free the cached wraps, so they outlive a Configure(NULL) and are released only
  // here. This also detaches the datagrams the caller has yet to recycle.
  Udp4ReleaseWraps(instance);
  TokenMapClean(&instance->RxTokens);
}

// Gives Udp4ServiceFree the untyped signature the class table asks for.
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
    .BelowGuid = &gEfiIp4ServiceBindingProtocolGuid,
    .ServiceCreate = Udp4ServiceCreate,
    .StatisticsOffset = offsetof(UDP4_SERVICE_DATA, Statistics),
    .Started = nullptr,
};

// The class table is a template argument, so the binding is tied to it at compile time, and a
// change to the table needs no change here.
EFI_DRIVER_BINDING_PROTOCOL gUdp4DriverBinding = NetDriverBindingOf<kUdp4Class>(UDP4_DRIVER_VERSION);

}  // namespace

// The class tells the lookup which service to find on the controller and, through DropsOffset,
// where its counters lie.
const NET_DROP_COUNTERS *Udp4ServiceDrops(EFI_HANDLE Controller) { return NetServiceDrops(&kUdp4Class, Controller); }

// Installs the binding and nothing more; services are made later, when the firmware connects a
// controller.
EFI_STATUS EFIAPI Udp4DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // Comes before all else, since the driver's code reaches boot services through globals such as
  // gBS.
  DriverGlobalsInit(ImageHandle, SystemTable);
  // Our own work needs no deferred calls; dispatching them makes the layers below run sooner.
  DpcLibInit();
  EFI_STATUS status = DriverModelInstall(ImageHandle, &gUdp4DriverBinding, ImageHandle, nullptr, nullptr);
  // By the UEFI standard, a driver whose entry point returns an error is unloaded by the firmware.
  if (EFI_ERROR(status)) return status;
  // The unload handler is set only after the binding is in place, so it cannot run with nothing
  // installed.
  DriverSetUnload(ImageHandle, DefaultUnload);
  return EFI_SUCCESS;
}
