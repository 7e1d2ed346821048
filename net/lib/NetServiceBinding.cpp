/*
 * Runs the life of service children for any driver, reaching into the driver's records only
 * through the offsets in its class. Create builds a child, installs its protocol and then links it
 * to the service; destroy finds it by protocol address, uninstalls, tears down, unlinks and frees.
 * Stop repeats that destroy over the children and finally releases the service. Uninstalling can
 * re-enter this code through a consumer's Stop, so a per-child flag marks a destroy in progress,
 * and list changes happen at TPL_CALLBACK.
 */
#include "net/lib/NetServiceBinding.h"

#include "lib/base/Base.h"
#include "net/lib/NetController.h"
#include "net/lib/NetDpc.h"
#include "net/lib/NetList.h"
#include "net/lib/NetServiceChild.h"

namespace {

// A field of a record the class describes, by its offset.
template <typename Field>
Field *At(VOID *Record, UINTN Offset) {
  // Offset counts bytes and nothing checks that Field matches what lies there, so a wrong offset
  // in the class silently reads another field.
  return reinterpret_cast<Field *>(static_cast<UINT8 *>(Record) + Offset);
}

LIST_LINK *Children(const NET_SERVICE_CLASS *Class, VOID *Service) { return At<LIST_LINK>(Service, Class->ChildrenOffset); }
EFI_HANDLE DriverImage(const NET_SERVICE_CLASS *Class, VOID *Service) {
  return *At<EFI_HANDLE>(Service, Class->DriverImageOffset);
}
EFI_HANDLE ChildParent(const NET_SERVICE_CLASS *Class, VOID *Service) {
  return *At<EFI_HANDLE>(Service, Class->ChildParentOffset);
}

VOID *ChildOfLink(const NET_SERVICE_CLASS *Class, LIST_LINK *Link) {
  VOID *child = reinterpret_cast<UINT8 *>(Link) - Class->ChildLinkOffset;
  DEBUG_ASSERT(*At<UINT32>(child, 0) == Class->ChildSignature);
  return child;
}

// The child of Service whose protocol is Protocol, or null: a handle of another service or
// another driver is recognised without reading through its pointer.
VOID *FindChild(const NET_SERVICE_CLASS *Class, VOID *Service, const VOID *Protocol) {
  LIST_LINK *head = Children(Class, Service);
  for (LIST_LINK *link = head->ForwardLink; link != head; link = link->ForwardLink) {
    VOID *child = ChildOfLink(Class, link);
    // Only addresses are compared, and the records read are the service's own. Each child embeds
    // its own protocol copy, so the address identifies exactly one child.
    if (At<UINT8>(child, Class->ChildProtocolOffset) == Protocol) return child;
  }
  return nullptr;
}

// The first child that a stop of Handles (all when Count is 0) still has to destroy.
VOID *NextToDestroy(const NET_SERVICE_CLASS *Class, VOID *Service, UINTN Count, const EFI_HANDLE *Handles) {
  LIST_LINK *head = Children(Class, Service);
  for (LIST_LINK *link = head->ForwardLink; link != head; link = link->ForwardLink) {
    VOID *child = ChildOfLink(Class, link);
    // Without this skip, NetServiceDestroyChildren would spin: destroying such a child returns
    // success at once and leaves it on the list.
    if (*At<bool>(child, Class->ChildDestroyingOffset)) continue;
    if (Count != 0 && !HandleInBuffer(*At<EFI_HANDLE>(child, Class->ChildHandleOffset), Count, Handles)) continue;
    return child;
  }
  return nullptr;
}

}  // namespace

VOID *NetServiceFromBinding(const NET_SERVICE_CLASS *Class, EFI_SERVICE_BINDING_PROTOCOL *Binding) {
  VOID *service = reinterpret_cast<UINT8 *>(Binding) - Class->BindingOffset;
  DEBUG_ASSERT(*At<UINT32>(service, 0) == Class->ServiceSignature);
  return service;
}

EFI_STATUS NetServiceCreateChild(const NET_SERVICE_CLASS *Class, EFI_SERVICE_BINDING_PROTOCOL *This,
                                 EFI_HANDLE *ChildHandle) {
  if (This == nullptr || ChildHandle == nullptr) return EFI_INVALID_PARAMETER;
  VOID *service = NetServiceFromBinding(Class, This);
  VOID *child = PoolAllocZero(Class->ChildSize);
  if (child == nullptr) return EFI_OUT_OF_RESOURCES;
  *At<UINT32>(child, 0) = Class->ChildSignature;
  VOID *protocol = At<UINT8>(child, Class->ChildProtocolOffset);
  // The protocol is copied into the record, not shared, because its address is later the key that
  // FindChild looks for.
  CopyMem(protocol, Class->ProtocolTemplate, Class->ProtocolSize);
  *At<VOID *>(child, Class->ChildServiceOffset) = service;
  ListInitHead(At<LIST_LINK>(child, Class->ChildLinkOffset));
  if (Class->ChildInit != nullptr) Class->ChildInit(service, child);

  EFI_STATUS status = ServiceChildInstall(ChildHandle, Class->ChildProtocolGuid, protocol, ChildParent(Class, service),
                                          Class->ParentProtocolGuid, DriverImage(Class, service));
  // Only the memory is given back here, with no teardown hook, which is why ChildInit must not
  // acquire anything. The zeroed signature keeps the stale record from passing the signature
  // assertion.
  if (EFI_ERROR(status)) {
    *At<UINT32>(child, 0) = 0;
    PoolFree(child);
    return status;
  }
  *At<EFI_HANDLE>(child, Class->ChildHandleOffset) = *ChildHandle;
  // Linked only after the install succeeded and the handle is stored, so a walk over the children
  // never meets one without its handle.
  TplScope level(TPL_CALLBACK);
  ListInsertTail(Children(Class, service), At<LIST_LINK>(child, Class->ChildLinkOffset));
  (*At<UINTN>(service, Class->ChildCountOffset))++;
  return EFI_SUCCESS;
}

EFI_STATUS NetServiceDestroyChild(const NET_SERVICE_CLASS *Class, EFI_SERVICE_BINDING_PROTOCOL *This,
                                  EFI_HANDLE ChildHandle) {
  if (This == nullptr || ChildHandle == nullptr) return EFI_INVALID_PARAMETER;
  VOID *service = NetServiceFromBinding(Class, This);
  VOID *protocol = nullptr;
  // A handle without the child protocol gives EFI_UNSUPPORTED; one that carries it for a different
  // service passes here and gets EFI_INVALID_PARAMETER from the search below.
  if (EFI_ERROR(gBS->OpenProtocol(ChildHandle, Class->ChildProtocolGuid, &protocol, DriverImage(Class, service),
                                  ChildHandle, EFI_OPEN_PROTOCOL_GET_PROTOCOL)))
    return EFI_UNSUPPORTED;
  VOID *child = FindChild(Class, service, protocol);
  if (child == nullptr) return EFI_INVALID_PARAMETER;
  bool *destroying = At<bool>(child, Class->ChildDestroyingOffset);
  // The flag must be set before the detach and uninstall, since a consumer stopped by the
  // uninstall may call back here for the same child. That inner call returns success and leaves
  // the teardown and free to the outer one.
  if (*destroying) return EFI_SUCCESS;
  *destroying = true;
  if (Class->ChildDetach != nullptr) {
    TplScope level(TPL_CALLBACK);
    Class->ChildDetach(service, child, TRUE);
  }

  // Consumers that hold the child BY_DRIVER are stopped by the firmware here.
  EFI_STATUS status = ServiceChildUninstall(ChildHandle, Class->ChildProtocolGuid, protocol,
                                            ChildParent(Class, service), Class->ParentProtocolGuid,
                                            DriverImage(Class, service));
  // A refused uninstall leaves the child in service: its extra opens are made again and the flag
  // is cleared, so a later destroy can retry.
  if (EFI_ERROR(status)) {
    if (Class->ChildDetach != nullptr) {
      TplScope level(TPL_CALLBACK);
      Class->ChildDetach(service, child, FALSE);
    }
    *destroying = false;
    return status;
  }
  {
    // The block ends the raised level before the free and the dispatch below. Teardown comes first
    // because the hook still gets a linked, intact child.
    TplScope level(TPL_CALLBACK);
    if (Class->ChildTearDown != nullptr) Class->ChildTearDown(service, child);
    ListRemove(At<LIST_LINK>(child, Class->ChildLinkOffset));
    (*At<UINTN>(service, Class->ChildCountOffset))--;
  }
  *At<UINT32>(child, 0) = 0;
  PoolFree(child);
  // The teardown's completions ran at TPL_NOTIFY and queued their work: done before we return.
  DpcDispatch();
  return EFI_SUCCESS;
}

EFI_STATUS NetServiceDestroyChildren(const NET_SERVICE_CLASS *Class, VOID *Service, UINTN Count,
                                     const EFI_HANDLE *Handles) {
  EFI_SERVICE_BINDING_PROTOCOL *binding = At<EFI_SERVICE_BINDING_PROTOCOL>(Service, Class->BindingOffset);
  // Each round destroys one child or fails, so the walk ends.
  while (VOID *child = NextToDestroy(Class, Service, Count, Handles)) {
    EFI_STATUS status = NetServiceDestroyChild(Class, binding, *At<EFI_HANDLE>(child, Class->ChildHandleOffset));
    // Children destroyed in earlier rounds stay destroyed; nothing is rolled back on failure.
    if (EFI_ERROR(status)) return status;
  }
  return EFI_SUCCESS;
}

EFI_STATUS NetServiceStop(const NET_SERVICE_CLASS *Class, EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                          UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer) {
  EFI_HANDLE nic = Controller;
  // When no NIC is found through the consumed child, Controller itself is kept as the place to
  // look for the binding.
  if (Class->ConsumedChildProtocolGuid != nullptr) {
    if (EFI_HANDLE found = NicFromChild(Controller, Class->ConsumedChildProtocolGuid)) nic = found;
  }
  EFI_SERVICE_BINDING_PROTOCOL *binding = nullptr;
  if (EFI_ERROR(gBS->OpenProtocol(nic, Class->ServiceBindingGuid, reinterpret_cast<VOID **>(&binding),
                                  This->DriverBindingHandle, nic, EFI_OPEN_PROTOCOL_GET_PROTOCOL)))
    return EFI_SUCCESS;
  VOID *service = NetServiceFromBinding(Class, binding);

  if (NumberOfChildren != 0) return NetServiceDestroyChildren(Class, service, NumberOfChildren, ChildHandleBuffer);
  // The whole controller: children first (the firmware normally named them already).
  EFI_STATUS status = NetServiceDestroyChildren(Class, service, 0, nullptr);
  // Success alone does not mean the list is empty, because children already being destroyed are
  // passed over. Releasing the service then would free the record that the outer destroy still
  // uses to unlink its child and lower the count.
  if (EFI_ERROR(status) || !IsListEmpty(Children(Class, service))) {
    DEBUG_PRINT(DEBUG_NET, "%a: stop: a child would not go\n", Class->Name);
    return EFI_DEVICE_ERROR;
  }
  status = gBS->UninstallProtocolInterface(nic, Class->ServiceBindingGuid, binding);
  // The service is kept when its binding stays installed, since callers could still reach the
  // record through it.
  if (EFI_ERROR(status)) return status;
  Class->ServiceRelease(service);
  return EFI_SUCCESS;
}

const NET_DROP_COUNTERS *NetServiceDrops(const NET_SERVICE_CLASS *Class, EFI_HANDLE Controller) {
  EFI_SERVICE_BINDING_PROTOCOL *binding = nullptr;
  // Offset 0 can stand for "no counters" because the service record's signature occupies that
  // place.
  if (Class->DropsOffset == 0 ||
      EFI_ERROR(gBS->HandleProtocol(Controller, Class->ServiceBindingGuid, reinterpret_cast<VOID **>(&binding))))
    return nullptr;
  return At<NET_DROP_COUNTERS>(NetServiceFromBinding(Class, binding), Class->DropsOffset);
}
