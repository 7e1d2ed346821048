// The AArch64 processor as a loader drives it once the firmware is done with the machine:
// system registers, cache and MMU control at the current exception level, interrupt masking,
// device-register access and the jump into an operating-system kernel.
//
// The target build implements every routine with the instructions themselves
// (platform/efi/AArch64Processor.S). The host firmware implements them with a recorder that
// keeps the order of the cache, MMU and interrupt steps, the device-register accesses and the
// hand-off registers, and returns to the test instead of jumping (platform/host/Processor.h).
//
// The cache and MMU routines act at the exception level the processor runs at (EL1 or EL2;
// a firmware such as U-Boot starts applications at either) and use only registers: between
// the data-cache clean and its invalidation nothing of the caller may be written to memory
// that lives in the cache, so a caller issues them back to back.
#pragma once

#include <uefi/Types.h>

extern "C" {

// MPIDR_EL1: Aff0 in bits 7:0, Aff1 in 15:8, Aff2 in 23:16, Aff3 in 39:32.
UINT64 ArmReadMpidr();
// CNTFRQ_EL0: the architectural counter's frequency in Hz.
UINT64 ArmReadCntFrq();
// CNTVCT_EL0: the architectural counter.
UINT64 ArmReadCntVct();
// The exception level the processor runs at (CurrentEL.EL).
UINTN ArmCurrentExceptionLevel();

// Masks IRQ and FIQ (PSTATE.I and F).
VOID ArmDisableInterrupts();
// Cleans every data and unified cache level up to the level of coherency by set/way.
VOID ArmCleanDataCache();
// Invalidates every data and unified cache level up to the level of coherency by set/way.
VOID ArmInvalidateDataCache();
// Cleans the data cache by address to the point of coherency over [Base, Base + Length).
VOID ArmCleanDataCacheRange(UINTN Base, UINTN Length);
// SCTLR.C = 0.
VOID ArmDisableDataCache();
// SCTLR.I = 0.
VOID ArmDisableInstructionCache();
// IC IALLU, DSB, ISB.
VOID ArmInvalidateInstructionCache();
// SCTLR.M = 0, then the TLBs of the current level invalidated (DSB, ISB).
VOID ArmDisableMmu();

// One access to a device register.
UINT32 MmioRead32(UINTN Address);
VOID MmioWrite32(UINTN Address, UINT32 Value);
VOID MmioWrite8(UINTN Address, UINT8 Value);

// Branches to Entry with x0 = Argument and x1 = x2 = x3 = 0; should the code there ever
// return, the processor waits for events forever.
[[noreturn]] VOID ArmStartKernel(UINTN Entry, UINTN Argument);

}  // extern "C"
