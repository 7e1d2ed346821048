// Tessaline's image entry, unload and driver binding.
#include "net/ip4/Ip4Driver.h"

#include <uefi/protocol/Dhcp4.h>

#include "lib/base/DriverModel.h"
#include "net/ip4/Ip4DriverName.h"
#include "net/ip4/Ip4Impl.h"
#include "net/ip4/Ip4Input.h"
#include "net/ip4/Ip4Ipsec.h"
#include "net/ip4/Ip4Link.h"
#include "net/ip4/Ip4Service.h"
#include "net/lib/NetAddress.h"
#include "net/lib/NetController.h"
#include "net/lib/NetDpc.h"

namespace {

// Binds the IPv4 service to network controllers. Supported tests for the two service bindings that
// are needed, Start creates the service, publishes its protocols on the controller and then sets
// receive and the tick timer going, and Stop works back from a child handle to the controller and
// its service. Depending on that handle, Stop ends DHCP, destroys children, rebuilds the primary
// interface or takes the whole service down. The service memory holds the published protocol
// structures, so it is freed last.
EFI_STATUS EFIAPI Ip4Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                               EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
EFI_STATUS EFIAPI Ip4Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                           EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
EFI_STATUS EFIAPI Ip4Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                          EFI_HANDLE *ChildHandleBuffer);

// A test open only asks whether the protocol is there and leaves no open record, so no close has
// to follow.
bool Carries(EFI_HANDLE Controller, const EFI_GUID &Protocol, EFI_HANDLE Agent) {
  return !EFI_ERROR(
      gBS->OpenProtocol(Controller, &Protocol, nullptr, Agent, Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL));
}

// The one identification counter of every service, reseeded by each Start.
VOID SeedIdentification() {
  // One step of a linear congruential generator, wrapping at 32 bits; the low 16 bits become the
  // counter. A seed of 0 gives 12345.
  UINT32 next = RandomSeed() * 1103515245u + 12345u;
  if (next == 0xFFFFFFFFu) next = 0;
  Ip4NextIdent = UINT16(next);
}

EFI_STATUS UninstallService(IP4_SERVICE_DATA *IpSb) {
  // Takes the same GUID and interface pairs that Ip4Start installed; the firmware matches on both.
  // If one cannot be removed, the call puts back those already removed and returns an error.
  return gBS->UninstallMultipleProtocolInterfaces(IpSb->NicController, &gEfiIp4ServiceBindingProtocolGuid,
                                                  &IpSb->Binding, &gEfiIp4Config2ProtocolGuid,
                                                  &IpSb->Config2.ConfigProtocol, nullptr);
}

VOID FreeService(IP4_SERVICE_DATA *IpSb) {
  IpSb->Signature = 0;
  PoolFree(IpSb);
}

EFI_STATUS EFIAPI Ip4Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                               EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  EFI_STATUS status = gBS->OpenProtocol(Controller, &gEfiManagedNetworkServiceBindingProtocolGuid, nullptr,
                                        This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
  if (EFI_ERROR(status)) return status;
  return gBS->OpenProtocol(Controller, &gEfiArpServiceBindingProtocolGuid, nullptr, This->DriverBindingHandle,
                           Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
}

EFI_STATUS EFIAPI Ip4Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                           EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  // Keeps a second Start on the same controller from building a second service beside the first.
  if (Carries(Controller, gEfiIp4ServiceBindingProtocolGuid, This->DriverBindingHandle)) return EFI_ALREADY_STARTED;
  IP4_SERVICE_DATA *service = nullptr;
  EFI_STATUS status = Ip4ServiceCreate(Controller, This->DriverBindingHandle, &service);
  if (EFI_ERROR(status)) return status;

  // The install call takes the handle by address and would create a new one for null; a copy keeps
  // Controller itself untouched.
  EFI_HANDLE handle = Controller;
  status = gBS->InstallMultipleProtocolInterfaces(&handle, &gEfiIp4ServiceBindingProtocolGuid, &service->Binding,
                                                  &gEfiIp4Config2ProtocolGuid, &service->Config2.ConfigProtocol,
                                                  nullptr);
  if (EFI_ERROR(status)) {
    Ip4ServiceRelease(service);
    FreeService(service);
    return status;
  }
  {
    // Holds off callback-level events while the receive is being set up; the level drops again
    // before the timer is armed.
    TplScope level(TPL_CALLBACK);
    status = Ip4LinkStartReceive(service->PrimaryInterface, nullptr, Ip4OnFrameReceived, service);
  }
  // A receive that is already pending on the interface is as good as one started here.
  if (status == EFI_ALREADY_STARTED) status = EFI_SUCCESS;
  if (!EFI_ERROR(status)) status = gBS->SetTimer(service->TickEvent, TimerPeriodic, IP4_TICK_PERIOD);
  // Undone in reverse: the protocols come off the controller first, so nobody can find a service
  // that is being released.
  if (EFI_ERROR(status)) {
    UninstallService(service);
    Ip4ServiceRelease(service);
    FreeService(service);
    return status;
  }
  SeedIdentification();
  NetDropStatisticsInstall(&service->Statistics, gIp4ServiceClass.Name, Controller, &service->Drops);
  return EFI_SUCCESS;
}

// The primary interface's ARP child is going: the interface and its routes are made anew,
// without an address until the configuration sets one again.
EFI_STATUS RebuildPrimary(IP4_SERVICE_DATA *IpSb) {
  TplScope level(TPL_CALLBACK);
  Ip4LinkStopReceive(IpSb->PrimaryInterface);
  Ip4LinkRelease(IpSb->PrimaryInterface, nullptr);
  Ip4RouteSetRelease(IpSb->PrimaryRoutes);
  // Cleared at once because the early returns below leave them null when an allocation fails.
  // Ip4Stop tests PrimaryInterface for null before it compares the ARP child.
  IpSb->PrimaryInterface = nullptr;
  IpSb->PrimaryRoutes = nullptr;

  IP4_LINK_IF *interface = Ip4LinkCreate(IpSb->MnpProtocol, IpSb->NicController, IpSb->DriverImage);
  if (interface == nullptr) return EFI_SUCCESS;
  IP4_ROUTE_SET *routes = Ip4RouteSetCreate();
  if (routes == nullptr) {
    Ip4LinkRelease(interface, nullptr);
    return EFI_SUCCESS;
  }
  // The service gets the new pair only once both exist, so it never holds an interface from here
  // without its route set.
  IpSb->PrimaryInterface = interface;
  IpSb->PrimaryRoutes = routes;
  ListInsertHead(&IpSb->InterfaceList, &interface->ServiceLink);
  Ip4LinkStartReceive(interface, nullptr, Ip4OnFrameReceived, IpSb);
  IpSb->ServiceState = ServiceIdle;
  return EFI_SUCCESS;
}

// The firmware stops us through a handle we opened BY_DRIVER: our managed-network child, the
// primary interface's ARP child, or a DHCP child of the configuration.
EFI_STATUS EFIAPI Ip4Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                          EFI_HANDLE *ChildHandleBuffer) {
  bool dhcp = false;
  // The handle does not say which kind of child it is, so each protocol is tried in turn; only a
  // match on DHCP sets the flag.
  EFI_HANDLE nic = NicFromChild(Controller, &gEfiManagedNetworkProtocolGuid);
  if (nic == nullptr) nic = NicFromChild(Controller, &gEfiArpProtocolGuid);
  if (nic == nullptr) {
    nic = NicFromChild(Controller, &gEfiDhcp4ProtocolGuid);
    dhcp = nic != nullptr;
  }
  if (nic == nullptr) return EFI_SUCCESS;

  // No service there (gone already, or never ours): nothing to stop, as for every driver on
  // the service-binding skeleton.
  EFI_SERVICE_BINDING_PROTOCOL *binding = nullptr;
  if (EFI_ERROR(gBS->OpenProtocol(nic, &gEfiIp4ServiceBindingProtocolGuid, reinterpret_cast<VOID **>(&binding),
                                  This->DriverBindingHandle, nic, EFI_OPEN_PROTOCOL_GET_PROTOCOL)))
    return EFI_SUCCESS;
  IP4_SERVICE_DATA *service = Ip4ServiceFromBinding(binding);

  // Only the DHCP child goes; the service stays up. The event is closed even when stopping DHCP
  // failed, and cleared so that it is not closed twice.
  if (dhcp) {
    EFI_STATUS status = Ip4CfgStopDhcp(&service->Config2);
    if (service->Config2.Dhcp4DoneEvent != nullptr) {
      gBS->CloseEvent(service->Config2.Dhcp4DoneEvent);
      service->Config2.Dhcp4DoneEvent = nullptr;
    }
    return status;
  }
  // The firmware stops a driver first with its children listed and then with a count of zero. The
  // first kind of call ends here; the checks below serve the second.
  if (NumberOfChildren != 0)
    return NetServiceDestroyChildren(&gIp4ServiceClass, service, NumberOfChildren, ChildHandleBuffer);
  if (service->PrimaryInterface != nullptr && Controller == service->PrimaryInterface->ArpChild)
    return RebuildPrimary(service);
  // Children that still exist keep the service alive.
  if (!IsListEmpty(&service->ChildList)) return EFI_SUCCESS;

  // Remembered so that a failed release can put the service back in its former state instead of
  // leaving it marked as going.
  const INTN state = service->ServiceState;
  service->ServiceState = ServiceDestroying;
  EFI_STATUS status = Ip4ServiceRelease(service);
  if (EFI_ERROR(status)) {
    service->ServiceState = state;
    return status;
  }
  // The protocol structures lie inside the service, so they are uninstalled before its memory is
  // freed.
  status = UninstallService(service);
  Ip4FreeChildNames();
  FreeService(service);
  return status;
}

}  // namespace

// The trailing nulls are the image and binding handles. Supported, Start and Stop all read
// This->DriverBindingHandle, so it must be filled in before the firmware calls them.
EFI_DRIVER_BINDING_PROTOCOL gIp4DriverBinding = {Ip4Supported, Ip4Start, Ip4Stop, IP4_DRIVER_VERSION, nullptr,
                                                 nullptr};
