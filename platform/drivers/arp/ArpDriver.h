// The address resolution driver: binds to every controller with the managed-network service
// binding and installs EFI_ARP_SERVICE_BINDING_PROTOCOL on it; each child carries an
// EFI_ARP_PROTOCOL for one station address.
#pragma once

#include <uefi/Uefi.h>

#include "net/lib/NetDrop.h"

// Needs the deferred-call protocol (EFI_NOT_FOUND without it). Installs the driver binding
// on ImageHandle; unloading disconnects every controller it manages.
EFI_STATUS EFIAPI ArpDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Why the service on Controller dropped what it dropped; null without a service there.
const NET_DROP_COUNTERS *ArpServiceDrops(EFI_HANDLE Controller);
