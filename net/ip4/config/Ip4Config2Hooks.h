// The items' set hooks, which validate a new value and apply it to the service, and the get
// hook of the interface info. SetData calls them at TPL_CALLBACK; Ip4CfgInitData replays the
// stored values through the set hooks at the caller's level.
//
// A set hook's EFI_ABORTED means the value is unchanged: SetData then signals the watchers
// but does not rewrite the stored record.
#pragma once

#include "net/ip4/config/Ip4Config2Impl.h"

// 4 bytes of EFI_IP4_CONFIG2_POLICY. To DHCP: the manual address, gateways and DNS servers
// are cleared (their watchers signalled) and an exchange starts; to static: a running
// exchange stops. Either way the primary interface is made anew.
EFI_STATUS Ip4CfgSetPolicyHook(IP4_CONFIG2_DATA *Config, UINTN DataSize, VOID *Data);
// One or more EFI_IP4_CONFIG2_MANUAL_ADDRESS, stored whole; the first becomes the station
// address. Static policy only.
EFI_STATUS Ip4CfgSetManualAddressHook(IP4_CONFIG2_DATA *Config, UINTN DataSize, VOID *Data);
// Default gateways, 4 bytes each, unicast and distinct; their default routes replace the old
// gateways'. Static policy only.
EFI_STATUS Ip4CfgSetGatewayHook(IP4_CONFIG2_DATA *Config, UINTN DataSize, VOID *Data);
// DNS servers; static policy only (checked before the size).
EFI_STATUS Ip4CfgSetDnsHook(IP4_CONFIG2_DATA *Config, UINTN DataSize, VOID *Data);
// Stores DNS servers, 4 bytes each, unicast and distinct, under any policy (DHCP's servers
// come this way). EFI_ABORTED when the list holds the same addresses as before, in any order.
EFI_STATUS Ip4CfgStoreDnsList(IP4_CONFIG2_DATA *Config, UINTN DataSize, const VOID *Data);

// The interface info with the primary interface's address and mask, and the primary routes
// as EFI_IP4_ROUTE_TABLE entries right after it in the caller's buffer.
EFI_STATUS Ip4CfgGetIfInfoHook(IP4_CONFIG2_DATA *Config, UINTN *DataSize, VOID *Data);
