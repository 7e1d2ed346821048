// The managed network driver: binds to every controller with EFI_SIMPLE_NETWORK_PROTOCOL and
// installs EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL on it; each child carries an
// EFI_MANAGED_NETWORK_PROTOCOL.
#pragma once

#include <uefi/Uefi.h>

#include "net/lib/NetDrop.h"

// Needs the deferred-call protocol (EFI_NOT_FOUND without it). Installs the driver binding
// on ImageHandle; unloading disconnects every controller it manages.
EFI_STATUS EFIAPI MnpDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Why the service on Controller dropped what it dropped; null without a service there.
const NET_DROP_COUNTERS *MnpServiceDrops(EFI_HANDLE Controller);
