// Applying a station address to the service's primary interface: a manual address, a DHCP
// lease, or a change of policy, which makes the primary interface anew. Addresses here are
// host order.
#pragma once

#include "net/ip4/Ip4Impl.h"

// What the link interface can take as its address: 0 or an address of class A to C, with a
// contiguous mask. Manual addresses come from callers and the variable store, leases from
// the network; neither is trusted to be one.
bool Ip4CfgAddressUsable(UINT32 Address, UINT32 Mask);

// Gives the primary interface Address and Mask, with the subnet's direct route; the service
// is ServiceReady afterwards. With RebuildPending the primary interface and its routes are
// made anew first. The same address and mask again only makes the service ready. An address
// the link cannot take is EFI_INVALID_PARAMETER, with nothing changed.
EFI_STATUS Ip4CfgSetDefaultInterfaceAddress(IP4_SERVICE_DATA *IpSb, UINT32 Address, UINT32 Mask);

// A DHCP lease: the address as above, then a default route through Gateway unless it is 0.
EFI_STATUS Ip4CfgApplyLeaseAddress(IP4_CONFIG2_DATA *Config, UINT32 Address, UINT32 Mask, UINT32 Gateway);

// A new policy: the primary interface and its routes are made anew without an address, the
// datagrams being reassembled dropped; for DHCP an exchange starts. When the interface or the
// route set cannot be made, the service is left without a primary interface.
VOID Ip4CfgApplyPolicyChange(IP4_SERVICE_DATA *IpSb, UINT32 NewPolicy);
