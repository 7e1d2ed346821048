/*
 * Makes a service's drop counters readable from outside through a protocol that callers walk by
 * index. Install fills the record and puts its embedded protocol on a new handle; the getter
 * recovers the record from that protocol pointer and reads the counters in place, so each call
 * sees current values. Uninstall goes by the handle stored at install.
 */
#include "net/lib/NetDropStatistics.h"

#include "lib/base/Base.h"

namespace {

EFI_STATUS EFIAPI NetDropStatisticsGet(NET_DROP_STATISTICS_PROTOCOL *This, UINT32 Index, const CHAR8 **Reason,
                                       UINT32 *Count) {
  if (This == nullptr || Reason == nullptr || Count == nullptr) return EFI_INVALID_PARAMETER;
  auto *statistics = RECORD_FROM(This, NET_DROP_STATISTICS, Protocol, NET_DROP_STATISTICS_SIGNATURE);
  // Index 0 is the first reason after None, which is never counted.
  if (UINTN(Index) + 1 >= NET_DROP_REASON_COUNT) return EFI_NOT_FOUND;
  // The check above widens Index before adding, so with a 64-bit UINTN 0xFFFFFFFF is refused
  // rather than wrapping to reason 0.
  const auto reason = NET_DROP_REASON(Index + 1);
  *Reason = NetDropReasonText(reason);
  *Count = NetDropCount(statistics->Counters, reason);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS NetDropStatisticsInstall(NET_DROP_STATISTICS *Statistics, const CHAR8 *Layer, EFI_HANDLE Controller,
                                    const NET_DROP_COUNTERS *Counters) {
  Statistics->Signature = NET_DROP_STATISTICS_SIGNATURE;
  Statistics->Protocol = {NET_DROP_STATISTICS_REVISION, Layer, Controller, NetDropStatisticsGet};
  Statistics->Counters = Counters;
  Statistics->Handle = nullptr;
  EFI_HANDLE handle = nullptr;
  EFI_STATUS status = gBS->InstallProtocolInterface(&handle, &gNetDropStatisticsProtocolGuid, EFI_NATIVE_INTERFACE,
                                                    &Statistics->Protocol);
  // Stored only on success: a null Handle is what turns a later uninstall into a no-op.
  if (!EFI_ERROR(status)) Statistics->Handle = handle;
  return status;
}

VOID NetDropStatisticsUninstall(NET_DROP_STATISTICS *Statistics) {
  if (Statistics->Handle == nullptr) return;
  gBS->UninstallProtocolInterface(Statistics->Handle, &gNetDropStatisticsProtocolGuid, &Statistics->Protocol);
  Statistics->Handle = nullptr;
}
