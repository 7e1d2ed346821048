// The service-binding half that every network driver of ours shares: children created and
// destroyed through the controller's EFI_SERVICE_BINDING_PROTOCOL, and the children's part of
// the driver binding's Stop.
//
// A driver describes its two records once, in a constant NET_SERVICE_CLASS: where the fields
// the skeleton needs lie in them (offsetof), the protocol each child carries and its
// template, and hooks for what only the driver knows. The records stay the driver's own; the
// skeleton does the same steps for every driver:
//
// - NetServiceCreateChild: allocates the child zero-filled; signature, protocol from the
//   template and service pointer; ChildInit; ServiceChildInstall under the service's
//   ChildParent (so stopping that handle reaches the child); links it at TPL_CALLBACK.
// - NetServiceDestroyChild: finds the child among the service's own by the protocol on the
//   handle (another service's child or a foreign handle is refused without being read);
//   answers success at once for a child already being destroyed (a destroy further up the
//   stack ran the uninstall that brought us here); uninstalls it, which makes the firmware
//   stop any consumer holding it; then ChildTearDown and the unlink at TPL_CALLBACK, the free,
//   and the deferred calls the teardown queued.
// - NetServiceDestroyChildren: the one stop-children loop (named children, or all).
// - NetServiceStop: the whole Stop of a driver whose controller carries only this service.
//   When the controller carries no service binding of ours, nothing of ours is there to stop
//   and the answer is EFI_SUCCESS: a second Stop, or a Stop through a handle we no longer
//   serve, leaves the controller as the caller wants it and must not fail the caller's
//   disconnect or uninstall.
#pragma once

#include <uefi/Uefi.h>

#include "net/lib/NetDrop.h"

struct NET_SERVICE_CLASS {
  const CHAR8 *Name;  // for the debug channel: "MNP", "ARP", ...

  // The service record: one per controller, with the service binding inside it.
  const EFI_GUID *ServiceBindingGuid;
  UINT32 ServiceSignature;
  UINTN BindingOffset;      // EFI_SERVICE_BINDING_PROTOCOL
  UINTN ChildrenOffset;     // LIST_LINK head of the children
  UINTN ChildCountOffset;   // UINTN
  UINTN DriverImageOffset;  // EFI_HANDLE: the agent of every open
  UINTN ChildParentOffset;  // EFI_HANDLE: each child is recorded BY_CHILD_CONTROLLER on its
  const EFI_GUID *ParentProtocolGuid;  // ... protocol ParentProtocolGuid
  UINTN DropsOffset;        // NET_DROP_COUNTERS; 0 for a service that keeps none

  // The child record.
  UINTN ChildSize;
  UINT32 ChildSignature;    // the record's first word
  UINTN ChildProtocolOffset;
  UINTN ChildLinkOffset;    // LIST_LINK in the service's children
  UINTN ChildServiceOffset; // pointer to the service record
  UINTN ChildHandleOffset;  // EFI_HANDLE
  UINTN ChildDestroyingOffset;  // bool: set while the child is being destroyed
  const EFI_GUID *ChildProtocolGuid;
  const VOID *ProtocolTemplate;
  UINTN ProtocolSize;

  // Stop may be called for a child handle of the layer below that the driver opened
  // BY_DRIVER (when that child goes): the NIC is then the controller its opener recorded.
  // Null when Stop is only ever called for the NIC.
  const EFI_GUID *ConsumedChildProtocolGuid;

  // Hooks. ChildInit (optional) prepares a new child before it is installed and must not
  // take anything that needs giving back. ChildTearDown (optional) runs at TPL_CALLBACK once
  // the child's protocol is gone and before it is unlinked: it stops what the child has going.
  // ServiceRelease frees the service once its binding is uninstalled and its children gone.
  VOID (*ChildInit)(VOID *Service, VOID *Child);
  VOID (*ChildTearDown)(VOID *Service, VOID *Child);
  VOID (*ServiceRelease)(VOID *Service);
  // Optional, for a child that holds more than its record on ChildParent (IPv4's children hold
  // their interface's ARP child): with Detach TRUE it closes those opens at TPL_CALLBACK just
  // before the child's protocol is uninstalled, while the child's handle still exists; with
  // FALSE it makes them again when the uninstall is refused.
  VOID (*ChildDetach)(VOID *Service, VOID *Child, BOOLEAN Detach);

  // For the driver-binding skeleton (NetDriverBinding.h); unset for a driver with its own.
  // BelowGuid: the protocol on the controller that the driver builds on. ServiceCreate makes
  // the service record for Controller, its opens made by DriverImage, with everything but its
  // service binding, or fails with nothing left. StatisticsOffset: the record's
  // NET_DROP_STATISTICS over its Drops, published at Start; 0 for none. Started (optional)
  // runs once the service binding is installed.
  const EFI_GUID *BelowGuid;
  EFI_STATUS (*ServiceCreate)(EFI_HANDLE Controller, EFI_HANDLE DriverImage, VOID **Service);
  UINTN StatisticsOffset;
  VOID (*Started)(VOID *Service);
};

// The service record behind Binding (its signature checked by assertion).
VOID *NetServiceFromBinding(const NET_SERVICE_CLASS *Class, EFI_SERVICE_BINDING_PROTOCOL *Binding);

EFI_STATUS NetServiceCreateChild(const NET_SERVICE_CLASS *Class, EFI_SERVICE_BINDING_PROTOCOL *This,
                                 EFI_HANDLE *ChildHandle);
EFI_STATUS NetServiceDestroyChild(const NET_SERVICE_CLASS *Class, EFI_SERVICE_BINDING_PROTOCOL *This,
                                  EFI_HANDLE ChildHandle);

// Destroys the children of Service named in Handles (every child when Count is 0), passing
// over those already being destroyed. A destroy runs other drivers' Stop, which may destroy
// more of our children, so the walk starts over after each. The first failure ends it and is
// returned.
EFI_STATUS NetServiceDestroyChildren(const NET_SERVICE_CLASS *Class, VOID *Service, UINTN Count,
                                     const EFI_HANDLE *Handles);

// The driver binding's Stop: the NIC is Controller, or the one its consumed child's opener
// recorded. No binding of ours there: EFI_SUCCESS. NumberOfChildren not 0: the named children
// go (NetServiceDestroyChildren's status). Otherwise every child goes (one that stays:
// EFI_DEVICE_ERROR), then the binding is uninstalled and the service released.
EFI_STATUS NetServiceStop(const NET_SERVICE_CLASS *Class, EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                          UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer);

// The drop counters of the service this class's driver runs on Controller, or null (no
// service there, or none kept). For tests and the host runner's summary.
const NET_DROP_COUNTERS *NetServiceDrops(const NET_SERVICE_CLASS *Class, EFI_HANDLE Controller);
