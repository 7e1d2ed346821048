// DHCP acquisition of the station address: one exchange through a DHCP4 child of the
// platform's DHCP4 driver, whose lease (address, mask, router, DNS servers) is applied once;
// the child is destroyed afterwards and the lease is not renewed. A new exchange starts when
// the policy turns to DHCP, when a DHCP4 service arrives on the controller under that policy,
// when a child asks for the default address of an idle service, and when the link comes back.
//
// Ip4CfgStartDhcp and Ip4CfgStopDhcp are in Ip4Config2Impl.h, for the service core.
#pragma once

#include "net/ip4/config/Ip4Config2Impl.h"

// The option the exchange asks for: the parameter request list of subnet mask, router and
// DNS servers (RFC 2132 9.8).
inline constexpr UINT8 IP4_CFG_DHCP_OPTION_DNS = 6;

// The notification of Dhcp4DoneEvent (Context: the configuration), and the first step after
// opening a child that holds a lease already (Event null). A bound child's lease is applied;
// whatever the outcome, the child is released.
VOID EFIAPI Ip4CfgOnDhcpDone(EFI_EVENT Event, VOID *Context);
// The notification of Dhcp4ServiceWatch: an exchange starts under the DHCP policy when none
// runs.
VOID EFIAPI Ip4CfgOnDhcpServiceArrival(EFI_EVENT Event, VOID *Context);
// Stops and destroys the DHCP child after its exchange, and closes Dhcp4DoneEvent.
VOID Ip4CfgReleaseDhcp(IP4_CONFIG2_DATA *Config);
