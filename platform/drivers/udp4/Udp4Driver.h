// The UDP driver: binds to every controller with the IPv4 service binding and installs
// EFI_UDP4_SERVICE_BINDING_PROTOCOL on it; each child carries an EFI_UDP4_PROTOCOL.
#pragma once

#include <uefi/Uefi.h>

#include "net/lib/NetDrop.h"

// Installs the driver binding on ImageHandle; unloading disconnects every controller it
// manages.
EFI_STATUS EFIAPI Udp4DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Why the service on Controller dropped what it dropped; null without a service there.
const NET_DROP_COUNTERS *Udp4ServiceDrops(EFI_HANDLE Controller);
