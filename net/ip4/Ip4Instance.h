// The children of a service: one IP4_INSTANCE_DATA per EFI_IP4_PROTOCOL, its lifecycle and
// the configuration half of the protocol (GetModeData, Configure, Groups, Routes).
//
// An instance is unconfigured until Configure binds it: to the service's primary interface
// and, through a route set of its own that falls back on the service's, to its routes (the
// default address); or to the interface of its static address and mask, shared with every
// instance that has the same ones and made when it is the first. Reconfiguring a configured
// instance keeps its binding, routes and groups and only aborts its tokens; another address
// needs Configure(NULL) first. A static 0.0.0.0 with mask 0 binds to an interface without an
// address and without ARP: it sends broadcasts and receives every datagram the service
// takes (what a DHCP client needs).
#pragma once

#include "net/ip4/Ip4Impl.h"

// The protocol table every child starts with.
extern const EFI_IP4_PROTOCOL gIp4InstanceProtocol;

// Prepares a fresh child record of IpSb (the service binding installs it afterwards).
VOID Ip4InstanceInit(IP4_SERVICE_DATA *IpSb, IP4_INSTANCE_DATA *Instance);

// Undoes a configuration: every token is aborted, every group left, the interface and routes
// released; a configured instance becomes unconfigured. Datagrams waiting for tokens stay
// (and age), those in consumers' hands come back through their recycle signals. For a child
// being destroyed the waiting datagrams go too, and those in consumers' hands are detached
// from it, to be freed when they come back. EFI_DEVICE_ERROR when a token or a group could
// not be let go of at once; everything is undone nevertheless.
EFI_STATUS Ip4InstanceReset(IP4_INSTANCE_DATA *Instance);

// Opens (Hold) or closes the bound interface's ARP child BY_CHILD_CONTROLLER from the
// instance's handle, so that ARP's going reaches the instance first.
EFI_STATUS Ip4InstanceHoldArp(IP4_INSTANCE_DATA *Instance, BOOLEAN Hold);

// A static station address and mask (host order) an instance may take.
bool Ip4StationConfigValid(UINT32 Address, UINT32 Mask);

// A configured instance on the default address that does not know the address yet: its
// members answer EFI_NO_MAPPING.
inline bool Ip4InstanceWaitsForAddress(const IP4_INSTANCE_DATA *Instance) {
  return Instance->ConfigData.UseDefaultAddress && !Instance->BoundInterface->Configured;
}

// Configures the instance with Config, already checked. EFI_NO_MAPPING: configured, but the
// default address is not known yet.
EFI_STATUS Ip4InstanceBind(IP4_INSTANCE_DATA *Instance, const EFI_IP4_CONFIG_DATA *Config);

// Joins or leaves Group (network order, as JoinedGroups holds it); a leave without a group
// leaves every group.
EFI_STATUS Ip4InstanceJoinLeave(IP4_INSTANCE_DATA *Instance, BOOLEAN Join, const UINT32 *Group);

EFI_STATUS EFIAPI Ip4GetModeData(EFI_IP4_PROTOCOL *This, EFI_IP4_MODE_DATA *Ip4ModeData,
                                 EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData, EFI_SIMPLE_NETWORK_MODE *SnpModeData);
EFI_STATUS EFIAPI Ip4Configure(EFI_IP4_PROTOCOL *This, EFI_IP4_CONFIG_DATA *IpConfigData);
EFI_STATUS EFIAPI Ip4Groups(EFI_IP4_PROTOCOL *This, BOOLEAN JoinFlag, EFI_IPv4_ADDRESS *GroupAddress);
EFI_STATUS EFIAPI Ip4Routes(EFI_IP4_PROTOCOL *This, BOOLEAN DeleteRoute, EFI_IPv4_ADDRESS *SubnetAddress,
                            EFI_IPv4_ADDRESS *SubnetMask, EFI_IPv4_ADDRESS *GatewayAddress);
