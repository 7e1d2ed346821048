// The configuration record every IPv4 service carries, and what the service core calls of it.
//
// INCOMPLETE: only what the service core needs is here. The record holds its protocol table
// and the DHCP completion event; the four protocol members answer EFI_UNSUPPORTED, no
// stored configuration is read and no DHCP runs. The configuration issue completes it
// (data items, the stored record, DHCP acquisition, the setup form).
#pragma once

#include <uefi/Uefi.h>
#include <uefi/protocol/Ip4Config2.h>

#include "lib/base/Record.h"

inline constexpr UINT32 IP4_CONFIG2_SIGNATURE = Signature32('I', 'P', 'C', '2');

struct IP4_CONFIG2_DATA {
  UINT32 Signature;
  BOOLEAN InitDone;
  EFI_IP4_CONFIG2_PROTOCOL ConfigProtocol;
  EFI_EVENT Dhcp4DoneEvent;
};

EFI_STATUS Ip4CfgInitData(IP4_CONFIG2_DATA *Config2);
VOID Ip4CfgCleanData(IP4_CONFIG2_DATA *Config2);
EFI_STATUS Ip4CfgStartDhcp(IP4_CONFIG2_DATA *Config2);
EFI_STATUS Ip4CfgStopDhcp(IP4_CONFIG2_DATA *Config2);
