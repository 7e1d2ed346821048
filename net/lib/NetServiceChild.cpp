/*
 * Wraps the firmware calls that tie a child handle to its parent, from both sides. The service
 * side installs the child's protocol and records the child on the parent; the consumer side asks a
 * service binding for a child and opens its protocol BY_DRIVER. Each pair undoes its steps in a
 * fixed order, and the opens and closes must name the same agent and controller to match.
 */
#include "net/lib/NetServiceChild.h"

#include "lib/base/Globals.h"

namespace {

EFI_STATUS BindingOf(EFI_HANDLE Controller, EFI_HANDLE Image, const EFI_GUID *Guid,
                     EFI_SERVICE_BINDING_PROTOCOL **Binding) {
  if (Guid == nullptr) return EFI_INVALID_PARAMETER;
  return gBS->OpenProtocol(Controller, Guid, reinterpret_cast<VOID **>(Binding), Image, Controller,
                           EFI_OPEN_PROTOCOL_GET_PROTOCOL);
}

}  // namespace

EFI_STATUS ServiceChildCreate(EFI_HANDLE Controller, EFI_HANDLE Image, const EFI_GUID *ServiceBindingGuid,
                              EFI_HANDLE *ChildHandle) {
  if (ChildHandle == nullptr) return EFI_INVALID_PARAMETER;
  EFI_SERVICE_BINDING_PROTOCOL *binding = nullptr;
  EFI_STATUS status = BindingOf(Controller, Image, ServiceBindingGuid, &binding);
  if (EFI_ERROR(status)) return status;
  return binding->CreateChild(binding, ChildHandle);
}

EFI_STATUS ServiceChildDestroy(EFI_HANDLE Controller, EFI_HANDLE Image, const EFI_GUID *ServiceBindingGuid,
                               EFI_HANDLE ChildHandle) {
  EFI_SERVICE_BINDING_PROTOCOL *binding = nullptr;
  EFI_STATUS status = BindingOf(Controller, Image, ServiceBindingGuid, &binding);
  if (EFI_ERROR(status)) return status;
  return binding->DestroyChild(binding, ChildHandle);
}

EFI_STATUS ServiceChildInstall(EFI_HANDLE *ChildHandle, const EFI_GUID *Protocol, VOID *Interface, EFI_HANDLE Parent,
                               const EFI_GUID *ParentProtocol, EFI_HANDLE DriverImage) {
  if (ChildHandle == nullptr) return EFI_INVALID_PARAMETER;
  // Work on a copy, so the caller's handle changes only once both steps have succeeded. A null
  // value makes the firmware create the handle.
  EFI_HANDLE child = *ChildHandle;
  EFI_STATUS status = gBS->InstallProtocolInterface(&child, Protocol, EFI_NATIVE_INTERFACE, Interface);
  if (EFI_ERROR(status)) return status;
  VOID *parent = nullptr;
  status = gBS->OpenProtocol(Parent, ParentProtocol, &parent, DriverImage, child, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  if (EFI_ERROR(status)) {
    // Removes the only thing added so far; if the handle was new, it disappears with its last
    // protocol.
    gBS->UninstallProtocolInterface(child, Protocol, Interface);
    return status;
  }
  *ChildHandle = child;
  return EFI_SUCCESS;
}

EFI_STATUS ServiceChildUninstall(EFI_HANDLE ChildHandle, const EFI_GUID *Protocol, VOID *Interface, EFI_HANDLE Parent,
                                 const EFI_GUID *ParentProtocol, EFI_HANDLE DriverImage) {
  // Closed first, while ChildHandle is certainly valid: the uninstall may remove its last protocol
  // and with it the handle, which CloseProtocol needs as the controller.
  gBS->CloseProtocol(Parent, ParentProtocol, DriverImage, ChildHandle);
  EFI_STATUS status = gBS->UninstallProtocolInterface(ChildHandle, Protocol, Interface);
  if (EFI_ERROR(status)) {
    VOID *parent = nullptr;
    gBS->OpenProtocol(Parent, ParentProtocol, &parent, DriverImage, ChildHandle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  }
  return status;
}

EFI_STATUS ServiceChildOpen(EFI_HANDLE Controller, EFI_HANDLE DriverImage, const EFI_GUID *ServiceBindingGuid,
                            const EFI_GUID *Protocol, EFI_HANDLE *Child, VOID **Interface) {
  *Child = nullptr;
  *Interface = nullptr;
  EFI_HANDLE child = nullptr;
  EFI_STATUS status = ServiceChildCreate(Controller, DriverImage, ServiceBindingGuid, &child);
  if (EFI_ERROR(status)) return status;
  VOID *interface = nullptr;
  // Opened for Controller, not for the child, so when the child goes away the firmware stops this
  // driver on Controller.
  status = gBS->OpenProtocol(child, Protocol, &interface, DriverImage, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(status)) {
    // The open failed, so there is nothing to close and destroying the child is the whole undo.
    ServiceChildDestroy(Controller, DriverImage, ServiceBindingGuid, child);
    return status;
  }
  *Child = child;
  *Interface = interface;
  return EFI_SUCCESS;
}

VOID ServiceChildClose(EFI_HANDLE Controller, EFI_HANDLE DriverImage, const EFI_GUID *ServiceBindingGuid,
                       const EFI_GUID *Protocol, EFI_HANDLE Child, VOID *Interface) {
  // The BY_DRIVER open has to go before the destroy; otherwise uninstalling the child's protocol
  // would make the firmware stop this very driver to release it.
  if (Interface != nullptr) gBS->CloseProtocol(Child, Protocol, DriverImage, Controller);
  if (Child != nullptr) ServiceChildDestroy(Controller, DriverImage, ServiceBindingGuid, Child);
}
