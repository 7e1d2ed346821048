// Tessaline's image entry and driver binding: one IPv4 service on every controller that has
// a managed-network and an ARP service binding.
#pragma once

#include <uefi/Uefi.h>

// Sets up the libraries, the image's unload routine and the driver binding (version 0x0A).
EFI_STATUS EFIAPI Ip4ModuleEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Disconnects every controller from the binding, then removes it.
EFI_STATUS EFIAPI Ip4DriverUnload(EFI_HANDLE ImageHandle);

// The binding installed on the image handle; for tests that call its members.
extern EFI_DRIVER_BINDING_PROTOCOL gIp4DriverBinding;
