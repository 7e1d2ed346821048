// The IPsec protocol as the IPv4 layer meets it: every datagram in and out is offered to
// ProcessExt, which may pass it, rewrite it (a new fragment table) or refuse it.
#pragma once

#include <uefi/SystemTable.h>

inline constexpr EFI_GUID gEfiIpSec2ProtocolGuid = {
    0xa3979e64, 0xace8, 0x4ddc, {0xbc, 0x07, 0x4d, 0x66, 0xb8, 0xfd, 0x09, 0x77}};

enum EFI_IPSEC_TRAFFIC_DIR : UINT32 { EfiIPsecInBound = 0, EfiIPsecOutBound = 1 };

inline constexpr UINT8 IP_VERSION_4 = 4;

struct EFI_IPSEC_FRAGMENT_DATA {
  UINT32 FragmentLength;
  VOID *FragmentBuffer;
};
static_assert(sizeof(EFI_IPSEC_FRAGMENT_DATA) == 16);

struct EFI_IPSEC2_PROTOCOL;

// IpHead is the header in network order; LastHead points at its protocol field. A new
// fragment table (and count) may come back, with RecycleSignal to be signalled once the
// caller no longer needs what it describes.
typedef EFI_STATUS(EFIAPI *EFI_IPSEC_PROCESSEXT)(EFI_IPSEC2_PROTOCOL *This, EFI_HANDLE NicHandle, UINT8 IpVer,
                                                VOID *IpHead, UINT8 *LastHead, VOID **OptionsBuffer,
                                                UINT32 *OptionsLength, EFI_IPSEC_FRAGMENT_DATA **FragmentTable,
                                                UINT32 *FragmentCount, EFI_IPSEC_TRAFFIC_DIR TrafficDirection,
                                                EFI_EVENT *RecycleSignal);
typedef EFI_STATUS(EFIAPI *EFI_IPSEC_PROCESS)(EFI_IPSEC2_PROTOCOL *This, EFI_HANDLE NicHandle, UINT8 IpVer,
                                             VOID *IpHead, UINT8 *LastHead, VOID *OptionsBuffer,
                                             UINT32 OptionsLength, EFI_IPSEC_FRAGMENT_DATA **FragmentTable,
                                             UINT32 *FragmentCount, EFI_IPSEC_TRAFFIC_DIR TrafficDirection,
                                             EFI_EVENT *RecycleSignal);

struct EFI_IPSEC2_PROTOCOL {
  EFI_IPSEC_PROCESSEXT ProcessExt;
  EFI_IPSEC_PROCESS Process;
  EFI_EVENT DisabledEvent;
  BOOLEAN DisabledFlag;
};
static_assert(sizeof(EFI_IPSEC2_PROTOCOL) == 32);
static_assert(offsetof(EFI_IPSEC2_PROTOCOL, DisabledFlag) == 24);
