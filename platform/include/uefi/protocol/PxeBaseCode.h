// The PXE base code: the network boot services of one controller (DHCP, discovery, TFTP, UDP).
//
// Only starting and stopping are typed; the other services keep their places as untyped
// slots, and the mode record (with its cached DHCP and PXE packets) stays opaque, so that the
// table's layout is the firmware's.
#pragma once

#include <uefi/Types.h>

inline constexpr EFI_GUID gEfiPxeBaseCodeProtocolGuid = {
    0x03c4e603, 0xac28, 0x11d3, {0x9a, 0x2d, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};

inline constexpr UINT64 EFI_PXE_BASE_CODE_PROTOCOL_REVISION = 0x00010000;

struct EFI_PXE_BASE_CODE_MODE;
struct EFI_PXE_BASE_CODE_PROTOCOL;

// EFI_ALREADY_STARTED when the base code is running.
typedef EFI_STATUS(EFIAPI *EFI_PXE_BASE_CODE_START)(EFI_PXE_BASE_CODE_PROTOCOL *This, BOOLEAN UseIpv6);
// EFI_NOT_STARTED when it is not.
typedef EFI_STATUS(EFIAPI *EFI_PXE_BASE_CODE_STOP)(EFI_PXE_BASE_CODE_PROTOCOL *This);

struct EFI_PXE_BASE_CODE_PROTOCOL {
  UINT64 Revision;
  EFI_PXE_BASE_CODE_START Start;
  EFI_PXE_BASE_CODE_STOP Stop;
  VOID *Dhcp;
  VOID *Discover;
  VOID *Mtftp;
  VOID *UdpWrite;
  VOID *UdpRead;
  VOID *SetIpFilter;
  VOID *Arp;
  VOID *SetParameters;
  VOID *SetStationIp;
  VOID *SetPackets;
  EFI_PXE_BASE_CODE_MODE *Mode;
};
static_assert(sizeof(EFI_PXE_BASE_CODE_PROTOCOL) == 112);
static_assert(offsetof(EFI_PXE_BASE_CODE_PROTOCOL, Stop) == 16);
static_assert(offsetof(EFI_PXE_BASE_CODE_PROTOCOL, Mode) == 104);
