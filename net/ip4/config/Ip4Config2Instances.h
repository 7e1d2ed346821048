// Interface numbers: every configuration record of the driver is on one list in ascending
// InterfaceNumber order, and a new record takes the smallest number not in use. The number
// names the interface in its info: eth0, eth1, ...
#pragma once

#include "net/ip4/Ip4Impl.h"

// Empties the list, at the image's entry: a host firmware restarted in the same process
// leaves the records of before behind.
VOID Ip4CfgInstancesReset();

// Takes the smallest free number and links Config in its place.
VOID Ip4CfgTakeInterfaceNumber(IP4_CONFIG2_DATA *Config);
// Unlinks Config; its number is free again.
VOID Ip4CfgGiveInterfaceNumber(IP4_CONFIG2_DATA *Config);

// Fills IfInfo: the name from the interface number, the type and hardware address from the
// service's simple-network mode data. The addresses and routes stay zero.
VOID Ip4CfgBuildIfInfo(IP4_CONFIG2_DATA *Config, const IP4_SERVICE_DATA *IpSb);
