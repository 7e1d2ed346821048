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
