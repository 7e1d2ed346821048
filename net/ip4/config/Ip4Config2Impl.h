// The configuration record every IPv4 service carries: EFI_IP4_CONFIG2_PROTOCOL with its
// five data items, the DHCP child that acquires the station address, and the setup form's
// state. IP4_CONFIG2_DATA is embedded in IP4_SERVICE_DATA; this header is what the service
// core sees of it.
//
// Item values are network order, exactly as callers passed them; they become host order only
// when handed to the link interface and the route table. Everything here runs at
// TPL_CALLBACK: the protocol members raise to it, and the DHCP completion and the arrival
// watch of a DHCP4 service are notifications at that level.
#pragma once

#include <uefi/Uefi.h>
#include <uefi/protocol/DevicePath.h>
#include <uefi/protocol/Dhcp4.h>
#include <uefi/protocol/HiiConfigAccess.h>
#include <uefi/protocol/HiiDatabase.h>
#include <uefi/protocol/Ip4Config2.h>

#include "lib/base/List.h"
#include "lib/base/Record.h"
#include "net/lib/NetTokenMap.h"

inline constexpr UINT32 IP4_CONFIG2_SIGNATURE = Signature32('I', 'P', 'C', '2');
inline constexpr UINT32 IP4_FORM_SIGNATURE = Signature32('I', 'F', 'C', 'I');

// IP4_CONFIG2_ITEM.Flags
// The value lives in fixed storage inside IP4_CONFIG2_DATA and its size never changes.
inline constexpr UINT8 ITEM_FLAG_FIXED_SIZE = 0x01;
// Never written to the stored record.
inline constexpr UINT8 ITEM_FLAG_TRANSIENT = 0x02;

struct IP4_CONFIG2_DATA;

// Validates and applies a new value (called with the caller's size and data).
typedef EFI_STATUS (*IP4_CONFIG2_SET_HOOK)(IP4_CONFIG2_DATA *Config, UINTN DataSize, VOID *Data);
// Produces the value into the caller's buffer of *DataSize bytes.
typedef EFI_STATUS (*IP4_CONFIG2_GET_HOOK)(IP4_CONFIG2_DATA *Config, UINTN *DataSize, VOID *Data);

struct IP4_CONFIG2_ITEM {
  IP4_CONFIG2_SET_HOOK SetHook;  // null: read-only
  IP4_CONFIG2_GET_HOOK GetHook;  // null: GetData copies Value
  // EFI_SUCCESS: valid; EFI_NOT_FOUND: never set or cleared; EFI_NOT_READY: being applied.
  EFI_STATUS Status;
  UINT8 Flags;  // ITEM_FLAG_
  NET_TOKEN_MAP Watchers;  // events of RegisterDataNotify, in registration order
  VOID *Value;  // a pool buffer of the item's, unless ITEM_FLAG_FIXED_SIZE
  UINTN ValueSize;
};

struct IP4_CONFIG2_DATA {
  UINT32 Signature;
  BOOLEAN InitDone;       // Ip4CfgCleanData does nothing until it is set
  LIST_LINK InstanceLink;  // in the configurations of every service, by InterfaceNumber
  UINT16 InterfaceNumber;
  EFI_IP4_CONFIG2_PROTOCOL ConfigProtocol;
  // The interface's name and hardware address; its addresses and routes are filled into the
  // caller's copy only.
  EFI_IP4_CONFIG2_INTERFACE_INFO IfInfo;
  UINT32 CurrentPolicy;  // EFI_IP4_CONFIG2_POLICY
  IP4_CONFIG2_ITEM DataItem[Ip4Config2DataTypeMaximum];

  // Armed while the controller has no DHCP4 service binding. Closed when a DHCP child could
  // be made; the event's value stays so that no second watch is armed, and the key is cleared
  // to say it is closed.
  EFI_EVENT Dhcp4ServiceWatch;
  VOID *Dhcp4ServiceWatchKey;
  // The DHCP child of one exchange; Dhcp4 is set whenever the handle is.
  EFI_HANDLE Dhcp4ChildHandle;
  EFI_DHCP4_PROTOCOL *Dhcp4;
  EFI_EVENT Dhcp4DoneEvent;

  // The setup form.
  UINT32 FormSignature;
  EFI_HANDLE FormChildHandle;
  EFI_HII_CONFIG_ACCESS_PROTOCOL FormAccess;
  EFI_DEVICE_PATH_PROTOCOL *FormDevicePath;
  EFI_HII_HANDLE FormHiiHandle;
  // The static settings the form last applied, network order.
  UINT32 NvPolicy;
  EFI_IPv4_ADDRESS *NvManualAddress;  // address, then mask
  UINT32 NvManualAddressCount;
  EFI_IPv4_ADDRESS *NvGateway;
  UINT32 NvGatewayCount;
  EFI_IPv4_ADDRESS *NvDns;
  UINT32 NvDnsCount;
};

inline IP4_CONFIG2_DATA *Ip4CfgFromProtocol(EFI_IP4_CONFIG2_PROTOCOL *Protocol) {
  return RECORD_FROM(Protocol, IP4_CONFIG2_DATA, ConfigProtocol, IP4_CONFIG2_SIGNATURE);
}

// Sets up the zero-filled record of a service whose primary interface and route set exist:
// the interface number, the items, the stored configuration (written afresh when there is
// none) replayed onto the interface, the protocol table and the setup form. On failure the
// service's creation fails and Ip4CfgCleanData undoes what was done.
EFI_STATUS Ip4CfgInitData(IP4_CONFIG2_DATA *Config);
// Stops DHCP, frees the items' values and watchers, removes the form and gives the interface
// number back. Nothing before Ip4CfgInitData has set InitDone.
VOID Ip4CfgCleanData(IP4_CONFIG2_DATA *Config);

// Starts one DHCP exchange unless one runs, the service has its address or is acquiring it.
// EFI_UNSUPPORTED when the controller has no DHCP4 service yet: the arrival of one starts the
// exchange then, under the DHCP policy.
EFI_STATUS Ip4CfgStartDhcp(IP4_CONFIG2_DATA *Config);
// Stops, resets and destroys the DHCP child (Dhcp4 must be set); Dhcp4DoneEvent stays.
EFI_STATUS Ip4CfgStopDhcp(IP4_CONFIG2_DATA *Config);
// Whether the station address is the static policy's manual address: the medium's return
// must not look for another one.
bool Ip4CfgHoldsStaticAddress(const IP4_CONFIG2_DATA *Config);
