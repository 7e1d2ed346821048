// The TFTP client driver: binds to every controller with the UDP4 service binding and
// installs EFI_MTFTP4_SERVICE_BINDING_PROTOCOL on it; each child carries an
// EFI_MTFTP4_PROTOCOL that reads files from a TFTP server.
#pragma once

#include <uefi/Uefi.h>

#include "net/lib/NetDrop.h"

// Installs the driver binding on ImageHandle; unloading disconnects every controller it
// manages.
EFI_STATUS EFIAPI Mtftp4DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Why the service on Controller dropped what it dropped; null without a service there.
const NET_DROP_COUNTERS *Mtftp4ServiceDrops(EFI_HANDLE Controller);
