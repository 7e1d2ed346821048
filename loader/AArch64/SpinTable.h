// The spin table for the secondary cores: a small trampoline the platform's mailboxes send
// every other core to, where each waits on a release slot of its own until the kernel writes
// the address it is to start at (the device tree's "cpu-release-addr").
#pragma once

#include <uefi/Uefi.h>

#include "loader/LoaderConfig.h"

// 80 bytes of position-independent AArch64 code, whose last 8 bytes hold the base of the
// release slots: x0-x3 = 0; slot = base + (Aff0 + Aff1 * 4) * 8 (MPIDR); wait for events
// until the slot is non-zero, then branch to its value.
inline constexpr UINTN SECONDARY_CORE_TRAMPOLINE_SIZE = 80;
inline constexpr UINTN SECONDARY_CORE_TRAMPOLINE_SLOTS_OFFSET = 72;
extern const UINT32 SecondaryCoreTrampoline[SECONDARY_CORE_TRAMPOLINE_SIZE / 4];

// The trampoline's pages, when it could be placed.
struct SPIN_TABLE {
  EFI_PHYSICAL_ADDRESS Pages;
  UINTN PageCount;  // 0 when nothing was obtained
};

// Places the trampoline at the 2 MiB boundary below the kernel (KernelBase - the kernel
// offset), in runtime-services code pages the device tree then reserves, with one release
// slot per entry of the platform's core table after it; points each core's mailbox at the
// trampoline, replaces the entry's mailbox address with its slot, and cleans the data cache.
// When the pages cannot be obtained it prints a warning and leaves everything as it was: the
// boot goes on without the spin table.
VOID SpinTableSetUp(const LOADER_CONFIG &Config, EFI_PHYSICAL_ADDRESS KernelBase, SPIN_TABLE *Table);
VOID SpinTableRelease(SPIN_TABLE *Table);
