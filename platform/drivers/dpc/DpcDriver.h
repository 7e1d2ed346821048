// The deferred procedure call driver: installs DEFERRED_CALL_PROTOCOL once, on a handle of
// its own.
//
// Procedures are queued per task priority level, TPL_APPLICATION + 1 up to TPL_NOTIFY. Their
// records come from a bounded set in the image; past it they are allocated and freed at
// their level (pool services serve no higher level), so a full set only costs pool memory.
// DispatchCalls runs every queued procedure whose level is at least the current one, highest
// level first and in queuing order within a level, each at its own level; procedures queued
// meanwhile run in the same dispatch. A queued procedure also runs by itself as soon as the
// level drops below its own: QueueCall signals an event of that level whose notification
// dispatches.
#pragma once

#include <uefi/Uefi.h>

// Queue entries the driver holds in its image; more calls queued at once take pool memory.
inline constexpr UINTN DPC_PREPARED_ENTRIES = 64;

// EFI_ALREADY_STARTED when the firmware already has the protocol.
EFI_STATUS EFIAPI DpcDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// Removes the protocol; queued procedures are dropped without running.
EFI_STATUS EFIAPI DpcDriverUnload(EFI_HANDLE ImageHandle);
