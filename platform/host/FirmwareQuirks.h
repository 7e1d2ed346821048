// Where real firmware departs from the host firmware, one switch per behaviour, so a driver
// test can run against both. Off, the host does what the UEFI standard says (as we read
// it); on, what U-Boot does. docs/firmware-differences.md has, per switch, what the
// standard says, what U-Boot does and what our drivers do about it; the firmware probe
// (tests/probe) holds the host, with and without them, against U-Boot itself.
#pragma once

namespace host {

struct FirmwareQuirks {
  // ---- Events and timers
  // SetTimer(TimerRelative, 0) is due at once and fires at the next CheckEvent or
  // WaitForEvent, instead of at the next 10 ms tick.
  bool zeroTimerDueAtOnce = false;
  // Signalling an EVT_NOTIFY_WAIT event runs its notification (so one that signals its own
  // event runs twice per CheckEvent).
  bool signalRunsWaitNotification = false;
  // WaitForEvent refuses an event of type 0 with EFI_INVALID_PARAMETER.
  bool waitRefusesPlainEvents = false;
  // WaitForEvent leaves *Index alone when it answers EFI_INVALID_PARAMETER.
  bool waitLeavesIndexOnError = false;
  // Signalling a group runs each member's notification as that member is signalled, in
  // creation order, instead of all of them by level once every member is signalled.
  bool groupNotifiesOneByOne = false;
  // SignalEvent on a group member that is still signalled signals nobody else.
  bool signalledMemberSignalsNoGroup = false;

  // ---- Protocols
  // A failed InstallMultipleProtocolInterfaces onto a new handle leaves *Handle naming the
  // handle it made and deleted again.
  bool failedInstallKeepsHandle = false;
  // OpenProtocol answering EFI_ALREADY_STARTED sets *Interface to null.
  bool alreadyStartedWithoutInterface = false;
  // An OpenProtocol TEST_PROTOCOL leaves an open record, as GET_PROTOCOL does.
  bool testOpensLeaveRecords = false;
  // A refused UninstallProtocolInterface drops the GET, TEST and BY_HANDLE records anyway,
  // and connects no driver again.
  bool refusedUninstallDropsLookups = false;
  bool refusedUninstallReconnectsNothing = false;

  // ---- Memory
  // FreePool of a block that is not allocated, and FreePages of an address that is not page
  // aligned, answer EFI_NOT_FOUND instead of EFI_INVALID_PARAMETER.
  bool badFreeIsNotFound = false;
  // AllocatePages of 0 pages succeeds (and allocates nothing).
  bool zeroPagesSucceed = false;

  // Every switch on: the boot services of U-Boot 2023.01.
  static constexpr FirmwareQuirks Uboot() {
    FirmwareQuirks q;
    q.zeroTimerDueAtOnce = q.signalRunsWaitNotification = q.waitRefusesPlainEvents = true;
    q.waitLeavesIndexOnError = q.groupNotifiesOneByOne = q.signalledMemberSignalsNoGroup = true;
    q.failedInstallKeepsHandle = q.alreadyStartedWithoutInterface = q.testOpensLeaveRecords = true;
    q.refusedUninstallDropsLookups = q.refusedUninstallReconnectsNothing = true;
    q.badFreeIsNotFound = q.zeroPagesSucceed = true;
    return q;
  }
};

}  // namespace host
