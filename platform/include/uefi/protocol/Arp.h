// The address resolution protocol: a per-controller cache of protocol-to-hardware address
// mappings, shared by the children of the controller's ARP service binding.
#pragma once

#include <uefi/SystemTable.h>
#include <uefi/protocol/DriverBinding.h>

inline constexpr EFI_GUID gEfiArpServiceBindingProtocolGuid = {
    0xf44c00ee, 0x1f2c, 0x4a00, {0xaa, 0x09, 0x1c, 0x9f, 0x3e, 0x08, 0x00, 0xa3}};
inline constexpr EFI_GUID gEfiArpProtocolGuid = {
    0xf4b427bb, 0xba21, 0x4f16, {0xbc, 0x4e, 0x43, 0xe4, 0x16, 0xab, 0x61, 0x9c}};

// Times are in 100 ns units; 0 asks for the service's default.
struct EFI_ARP_CONFIG_DATA {
  UINT16 SwAddressType;  // Ethernet type of the protocol, 0x0800 for IPv4
  UINT8 SwAddressLength;
  VOID *StationAddress;  // SwAddressLength bytes, network order
  UINT32 EntryTimeOut;
  UINT32 RetryCount;
  UINT32 RetryTimeOut;
};
static_assert(sizeof(EFI_ARP_CONFIG_DATA) == 32);
static_assert(offsetof(EFI_ARP_CONFIG_DATA, SwAddressLength) == 2);
static_assert(offsetof(EFI_ARP_CONFIG_DATA, StationAddress) == 8);
static_assert(offsetof(EFI_ARP_CONFIG_DATA, EntryTimeOut) == 16);
static_assert(offsetof(EFI_ARP_CONFIG_DATA, RetryTimeOut) == 24);

// One cache entry as Find reports it: this header, then SwAddressLength bytes of protocol
// address, then HwAddressLength bytes of hardware address.
struct EFI_ARP_FIND_DATA {
  UINT32 Size;  // header and both addresses
  BOOLEAN DenyFlag;
  BOOLEAN StaticFlag;
  UINT16 HwAddressType;
  UINT16 SwAddressType;
  UINT8 HwAddressLength;
  UINT8 SwAddressLength;
};
static_assert(sizeof(EFI_ARP_FIND_DATA) == 12);
static_assert(offsetof(EFI_ARP_FIND_DATA, HwAddressType) == 6);
static_assert(offsetof(EFI_ARP_FIND_DATA, SwAddressLength) == 11);

struct EFI_ARP_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_ARP_CONFIGURE)(EFI_ARP_PROTOCOL *This, EFI_ARP_CONFIG_DATA *ConfigData);
typedef EFI_STATUS(EFIAPI *EFI_ARP_ADD)(EFI_ARP_PROTOCOL *This, BOOLEAN DenyFlag, VOID *TargetSwAddress,
                                        VOID *TargetHwAddress, UINT32 TimeoutValue, BOOLEAN Overwrite);
typedef EFI_STATUS(EFIAPI *EFI_ARP_FIND)(EFI_ARP_PROTOCOL *This, BOOLEAN BySwAddress, VOID *AddressBuffer,
                                         UINT32 *EntryLength, UINT32 *EntryCount, EFI_ARP_FIND_DATA **Entries,
                                         BOOLEAN Refresh);
typedef EFI_STATUS(EFIAPI *EFI_ARP_DELETE)(EFI_ARP_PROTOCOL *This, BOOLEAN BySwAddress, VOID *AddressBuffer);
typedef EFI_STATUS(EFIAPI *EFI_ARP_FLUSH)(EFI_ARP_PROTOCOL *This);
typedef EFI_STATUS(EFIAPI *EFI_ARP_REQUEST)(EFI_ARP_PROTOCOL *This, VOID *TargetSwAddress, EFI_EVENT ResolvedEvent,
                                            VOID *TargetHwAddress);
typedef EFI_STATUS(EFIAPI *EFI_ARP_CANCEL)(EFI_ARP_PROTOCOL *This, VOID *TargetSwAddress, EFI_EVENT ResolvedEvent);

struct EFI_ARP_PROTOCOL {
  EFI_ARP_CONFIGURE Configure;
  EFI_ARP_ADD Add;
  EFI_ARP_FIND Find;
  EFI_ARP_DELETE Delete;
  EFI_ARP_FLUSH Flush;
  EFI_ARP_REQUEST Request;
  EFI_ARP_CANCEL Cancel;
};
static_assert(sizeof(EFI_ARP_PROTOCOL) == 56);
static_assert(offsetof(EFI_ARP_PROTOCOL, Request) == 40);
static_assert(offsetof(EFI_ARP_PROTOCOL, Cancel) == 48);
