#include "loader/AArch64/SpinTable.h"

#include <aarch64/Processor.h>

#include "lib/base/Base.h"
#include "lib/print/Print.h"
#include "loader/QuarrowFdt.h"

// Assembled from:
//   0x00  mov   x0, #0
//   0x04  mov   x1, #0
//   0x08  mov   x2, #0
//   0x0c  mov   x3, #0
//   0x10  mrs   x4, mpidr_el1
//   0x14  and   x5, x4, #0xff          Aff0
//   0x18  ubfx  x6, x4, #8, #8         Aff1
//   0x1c  add   x5, x5, x6, lsl #2     Aff0 + Aff1 * 4
//   0x20  ldr   x6, 0x48               the slots' base
//   0x24  add   x6, x6, x5, lsl #3
//   0x28  ldr   x7, [x6]
//   0x2c  cbnz  x7, 0x38
//   0x30  wfe
//   0x34  b     0x28
//   0x38  br    x7
//   0x3c  nop (three)
//   0x48  .quad slots' base
const UINT32 SecondaryCoreTrampoline[SECONDARY_CORE_TRAMPOLINE_SIZE / 4] = {
    0xd2800000, 0xd2800001, 0xd2800002, 0xd2800003, 0xd53800a4, 0x92401c85, 0xd3483c86,
    0x8b0608a5, 0x58000146, 0x8b050cc6, 0xf94000c7, 0xb5000067, 0xd503205f, 0x17fffffd,
    0xd61f00e0, 0xd503201f, 0xd503201f, 0xd503201f, 0x00000000, 0x00000000,
};

namespace {

constexpr UINTN kSlotSize = 8;

}  // namespace

VOID SpinTableSetUp(const LOADER_CONFIG &Config, EFI_PHYSICAL_ADDRESS KernelBase, SPIN_TABLE *Table) {
  *Table = {};
  VOID *found = nullptr;
  CORE_INFO_TABLE *cores = nullptr;
  if (!EFI_ERROR(ConfigTableLookup(&gCoreInfoTableGuid, &found))) cores = static_cast<CORE_INFO_TABLE *>(found);
  const UINT64 coreCount = cores == nullptr ? 0 : cores->CoreCount;

  // The pages hold the trampoline and every core's slot, so no slot lies in memory the
  // loader does not hold.
  const EFI_PHYSICAL_ADDRESS trampoline = KernelBase - Config.KernelOffset;
  const UINTN slotsOffset = SECONDARY_CORE_TRAMPOLINE_SIZE;  // already a multiple of 8
  EFI_STATUS status = EFI_OUT_OF_RESOURCES;
  UINTN pages = 0;
  if (coreCount <= (~UINT64(0) - slotsOffset - EFI_PAGE_SIZE) / kSlotSize) {
    pages = EFI_SIZE_TO_PAGES(slotsOffset + UINTN(coreCount) * kSlotSize);
    EFI_PHYSICAL_ADDRESS address = trampoline;
    status = gBS->AllocatePages(AllocateAddress, EfiRuntimeServicesCode, pages, &address);
  }
  if (EFI_ERROR(status)) {
    ConsolePrint(u"Warning: Failed to reserve the memory required for the secondary cores at 0x%lX, Status = %r\n",
                 trampoline, status);
    return;
  }
  Table->Pages = trampoline;
  Table->PageCount = pages;

  auto *code = reinterpret_cast<UINT8 *>(UINTN(trampoline));
  const EFI_PHYSICAL_ADDRESS slots = trampoline + slotsOffset;
  CopyMem(code, SecondaryCoreTrampoline, SECONDARY_CORE_TRAMPOLINE_SIZE);
  WriteUnaligned64(code + SECONDARY_CORE_TRAMPOLINE_SLOTS_OFFSET, slots);

  for (UINT64 index = 0; index < coreCount; ++index) {
    CORE_INFO &core = cores->CoreInfo[index];
    const EFI_PHYSICAL_ADDRESS slot = slots + index * kSlotSize;
    MmioWrite32(UINTN(core.MailboxAddress), UINT32(trampoline));
    core.MailboxAddress = slot;
    WriteUnaligned64(reinterpret_cast<VOID *>(UINTN(slot)), 0);
  }
  ArmCleanDataCache();
}

VOID SpinTableRelease(SPIN_TABLE *Table) {
  if (Table->PageCount != 0) gBS->FreePages(Table->Pages, Table->PageCount);
  *Table = {};
}
