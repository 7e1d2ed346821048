// Entry, driver binding and service binding of the MTFTP4 driver.
#include "platform/drivers/mtftp4/Mtftp4Driver.h"

#include "lib/base/DriverModel.h"
#include "net/lib/NetController.h"
#include "net/lib/NetDriverBinding.h"
#include "net/lib/NetServiceChild.h"
#include "platform/drivers/common/DriverGlobals.h"
#include "platform/drivers/mtftp4/Mtftp4Impl.h"

namespace {

// Undoes Mtftp4ServiceCreate from whatever point it reached. The children are gone already.
VOID ServiceFree(MTFTP4_SERVICE_DATA *Service) {
  ServiceChildClose(Service->Controller, Service->DriverImage, &gEfiUdp4ServiceBindingProtocolGuid,
                    &gEfiUdp4ProtocolGuid, Service->UdpChild, Service->Udp);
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

EFI_STATUS ServiceCreate(EFI_HANDLE Controller, EFI_HANDLE DriverImage, VOID **Result) {
  auto *service = NetServiceRecordNew<MTFTP4_SERVICE_DATA>(MTFTP4_SERVICE_SIGNATURE, Controller, DriverImage);
  if (service == nullptr) return EFI_OUT_OF_RESOURCES;
  EFI_STATUS status = ServiceChildOpen(Controller, DriverImage, &gEfiUdp4ServiceBindingProtocolGuid,
                                       &gEfiUdp4ProtocolGuid, &service->UdpChild, reinterpret_cast<VOID **>(&service->Udp));
  if (EFI_ERROR(status)) {
    ServiceFree(service);
    return status;
  }
  *Result = service;
  return EFI_SUCCESS;
}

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
    .BelowGuid = &gEfiUdp4ServiceBindingProtocolGuid,
    .ServiceCreate = ServiceCreate,
    .StatisticsOffset = 0,
    .Started = nullptr,
};

EFI_DRIVER_BINDING_PROTOCOL gMtftp4DriverBinding = NetDriverBindingOf<kMtftp4Class>(MTFTP4_DRIVER_VERSION);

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
