// The children of a service: IPv4 instances, one EFI_IP4_PROTOCOL each.
//
// INCOMPLETE: what the service core needs is here: the record's set-up and reset, the
// binding of an instance that uses the default address to the primary interface and route
// set, and the protocol table. Its members answer EFI_UNSUPPORTED; static addresses, raw
// data, groups, routes and the data half (transmit, receive, cancel, poll) come with the
// instance issue.
#pragma once

#include "net/ip4/Ip4Impl.h"

// The protocol table every child starts with.
extern const EFI_IP4_PROTOCOL gIp4InstanceProtocol;

// Prepares a fresh child record of IpSb (the service binding installs it afterwards).
VOID Ip4InstanceInit(IP4_SERVICE_DATA *IpSb, IP4_INSTANCE_DATA *Instance);

// Undoes a configuration: the instance's frames are aborted, its queued datagrams and the
// datagrams still in consumers' hands freed, its pending receive tokens aborted, its
// interface and routes released.
EFI_STATUS Ip4InstanceReset(IP4_INSTANCE_DATA *Instance);

// Opens (Hold) or closes the bound interface's ARP child BY_CHILD_CONTROLLER from the
// instance's handle, so that ARP's going reaches the instance first.
VOID Ip4InstanceHoldArp(IP4_INSTANCE_DATA *Instance, BOOLEAN Hold);

// Configures the instance with Config. INCOMPLETE: only the default address (bound to the
// primary interface, the service's route set as fallback); anything else EFI_UNSUPPORTED.
EFI_STATUS Ip4InstanceBind(IP4_INSTANCE_DATA *Instance, const EFI_IP4_CONFIG_DATA *Config);
