// A service's drop counters published as NET_DROP_STATISTICS_PROTOCOL, on a handle of their
// own, for as long as the service lives.
#pragma once

#include <uefi/Uefi.h>
#include <uefi/protocol/NetDropStatistics.h>

#include "lib/base/Record.h"
#include "net/lib/NetDrop.h"

inline constexpr UINT32 NET_DROP_STATISTICS_SIGNATURE = Signature32('N', 'D', 'S', 'T');

// Kept inside the service record, beside the counters it publishes.
struct NET_DROP_STATISTICS {
  UINT32 Signature;
  NET_DROP_STATISTICS_PROTOCOL Protocol;
  EFI_HANDLE Handle;  // null while not installed
  const NET_DROP_COUNTERS *Counters;
};

// Installs the protocol for Counters of the service Layer runs on Controller. A failure
// leaves Statistics uninstalled; the service works without it.
EFI_STATUS NetDropStatisticsInstall(NET_DROP_STATISTICS *Statistics, const CHAR8 *Layer, EFI_HANDLE Controller,
                                    const NET_DROP_COUNTERS *Counters);
// Takes it away again (nothing when it was never installed), before the service is freed.
VOID NetDropStatisticsUninstall(NET_DROP_STATISTICS *Statistics);
