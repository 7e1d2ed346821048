// The per-controller IPv4 service: its creation and release, the managed-network settings,
// the one-second tick, and the service binding through which children come and go.
#pragma once

#include "net/ip4/Ip4Impl.h"
#include "net/lib/NetServiceBinding.h"

// How the service binding skeleton sees the service and its children.
extern const NET_SERVICE_CLASS gIp4ServiceClass;

// A new service for Controller, not yet installed; on failure nothing of it stays.
EFI_STATUS Ip4ServiceCreate(EFI_HANDLE Controller, EFI_HANDLE DriverImage, IP4_SERVICE_DATA **Service);

// Releases what the service holds (the record itself stays, for the caller to free). The
// first failure of releasing the primary interface is returned, with nothing released.
EFI_STATUS Ip4ServiceRelease(IP4_SERVICE_DATA *IpSb);

// Configures the managed-network child: always with Force, otherwise only when the
// instances' need of promiscuous reception changed.
EFI_STATUS Ip4ServiceApplyMnpSettings(IP4_SERVICE_DATA *IpSb, BOOLEAN Force);

VOID EFIAPI Ip4ServiceTick(EFI_EVENT Event, VOID *Context);
VOID EFIAPI Ip4ServiceOnLinkUp(EFI_EVENT Event, VOID *Context);
EFI_STATUS Ip4ServiceRestartConfig(IP4_SERVICE_DATA *IpSb);

EFI_STATUS EFIAPI Ip4CreateChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *ChildHandle);
EFI_STATUS EFIAPI Ip4DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE ChildHandle);

// The drop counters of the service on Controller, or null; for tests and the host runner.
const NET_DROP_COUNTERS *Ip4ServiceDrops(EFI_HANDLE Controller);
