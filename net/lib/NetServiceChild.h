// Creating and destroying children through a controller's service binding. The loader uses
// these too, so they depend on nothing but the firmware tables.
#pragma once

#include <uefi/Uefi.h>

// Fetches the service binding ServiceBindingGuid from Controller (agent Image) and calls its
// CreateChild(ChildHandle). The first failure is returned.
EFI_STATUS ServiceChildCreate(EFI_HANDLE Controller, EFI_HANDLE Image, const EFI_GUID *ServiceBindingGuid,
                              EFI_HANDLE *ChildHandle);
// The same with DestroyChild(ChildHandle).
EFI_STATUS ServiceChildDestroy(EFI_HANDLE Controller, EFI_HANDLE Image, const EFI_GUID *ServiceBindingGuid,
                               EFI_HANDLE ChildHandle);

// The service side of a child: installs Protocol (Interface) on *ChildHandle, a null handle
// getting a new one, and records the child as opened BY_CHILD_CONTROLLER on ParentProtocol of
// Parent by DriverImage, so that stopping the parent reaches the child. On failure nothing
// of it stays.
EFI_STATUS ServiceChildInstall(EFI_HANDLE *ChildHandle, const EFI_GUID *Protocol, VOID *Interface, EFI_HANDLE Parent,
                               const EFI_GUID *ParentProtocol, EFI_HANDLE DriverImage);
// Undoes ServiceChildInstall: closes the child's record on the parent, then uninstalls the
// protocol, which makes the firmware stop any consumer holding the child BY_DRIVER. When that
// fails (a consumer would not let go), the record is put back and the status returned.
EFI_STATUS ServiceChildUninstall(EFI_HANDLE ChildHandle, const EFI_GUID *Protocol, VOID *Interface, EFI_HANDLE Parent,
                                 const EFI_GUID *ParentProtocol, EFI_HANDLE DriverImage);

// How a driver holds the layer below it: a child of the service ServiceBindingGuid on
// Controller, with its Protocol (*Interface) opened BY_DRIVER by DriverImage for Controller.
// On failure nothing of it stays and both are null.
EFI_STATUS ServiceChildOpen(EFI_HANDLE Controller, EFI_HANDLE DriverImage, const EFI_GUID *ServiceBindingGuid,
                            const EFI_GUID *Protocol, EFI_HANDLE *Child, VOID **Interface);
// Undoes ServiceChildOpen; a null Child (never made) or Interface (never opened) is passed over.
VOID ServiceChildClose(EFI_HANDLE Controller, EFI_HANDLE DriverImage, const EFI_GUID *ServiceBindingGuid,
                       const EFI_GUID *Protocol, EFI_HANDLE Child, VOID *Interface);
