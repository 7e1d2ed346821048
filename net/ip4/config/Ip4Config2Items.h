// The item table of the configuration record and what the other configuration modules share
// of it: the way back to the service, the items' set-up and release, and their watchers.
#pragma once

#include "net/ip4/Ip4Impl.h"

inline IP4_SERVICE_DATA *Ip4CfgServiceOf(IP4_CONFIG2_DATA *Config) {
  return RECORD_FROM(Config, IP4_SERVICE_DATA, Config2, IP4_SERVICE_SIGNATURE);
}

// The five items as a fresh record has them: the interface info and the policy in the
// record's fixed storage (the policy DHCP), the manual address, gateways and DNS servers
// without a value; every watcher map empty. Touches nothing but the items and CurrentPolicy.
VOID Ip4CfgInitItems(IP4_CONFIG2_DATA *Config);
// Frees the values the items own and empties their watcher maps.
VOID Ip4CfgFreeItems(IP4_CONFIG2_DATA *Config);
// Frees an owned value: the item reads EFI_NOT_FOUND with no value.
VOID Ip4CfgClearItem(IP4_CONFIG2_ITEM *Item);

// Signals the item's watchers in registration order.
VOID Ip4CfgSignalWatchers(IP4_CONFIG2_ITEM *Item);
