// The DHCP driver: binds to every controller with the UDP4 service binding and installs
// EFI_DHCP4_SERVICE_BINDING_PROTOCOL on it; each child carries an EFI_DHCP4_PROTOCOL.
#pragma once

#include <uefi/Uefi.h>

#include "net/lib/NetDrop.h"

EFI_STATUS EFIAPI Dhcp4DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Why the service on Controller dropped what it dropped; null without a service there.
const NET_DROP_COUNTERS *Dhcp4ServiceDrops(EFI_HANDLE Controller);
