// Our own diagnostics protocol (not a UEFI one): the drop counters of one network service of
// ours, on a handle of its own, one per service and controller. An application finds them
// with LocateHandleBuffer and learns why a layer discarded what it received, on firmware
// where no debug channel is at hand.
#pragma once

#include <uefi/SystemTable.h>

inline constexpr EFI_GUID gNetDropStatisticsProtocolGuid = {
    0xd8ee0b7f, 0x7659, 0x4e59, {0xb4, 0x88, 0xab, 0x9b, 0x31, 0x94, 0x63, 0xe4}};

inline constexpr UINT32 NET_DROP_STATISTICS_REVISION = 0x00010000;

struct NET_DROP_STATISTICS_PROTOCOL;

// The name of the Index-th reason the service counts (from 0) and its count so far;
// EFI_NOT_FOUND past the last reason, EFI_INVALID_PARAMETER for a null argument.
typedef EFI_STATUS(EFIAPI *NET_DROP_STATISTICS_GET)(NET_DROP_STATISTICS_PROTOCOL *This, UINT32 Index,
                                                   const CHAR8 **Reason, UINT32 *Count);

struct NET_DROP_STATISTICS_PROTOCOL {
  UINT32 Revision;
  const CHAR8 *Layer;     // "MNP", "ARP", "IPv4", ...
  EFI_HANDLE Controller;  // the NIC the service runs on
  NET_DROP_STATISTICS_GET GetDrops;
};
static_assert(sizeof(NET_DROP_STATISTICS_PROTOCOL) == 32);
static_assert(offsetof(NET_DROP_STATISTICS_PROTOCOL, Controller) == 16);
