// Pages in a simulated physical range mapped at its own address, so a physical address is the
// host pointer: loader code can write where a kernel would go. Also the memory map.
#pragma once

#include <uefi/SystemTable.h>

#include <vector>

#include "platform/host/AllocationLedger.h"
#include "platform/host/FirmwareQuirks.h"

namespace host {

class PageAllocator {
 public:
  // Throws std::runtime_error when the range cannot be mapped at base (something else is
  // there, or it lies in AddressSanitizer's shadow: see the firmware configuration).
  PageAllocator(AllocationLedger &ledger, const FirmwareQuirks &quirks, uint64_t base, uint64_t bytes,
                UINTN descriptorSize);
  ~PageAllocator();
  PageAllocator(const PageAllocator &) = delete;
  PageAllocator &operator=(const PageAllocator &) = delete;

  EFI_STATUS Allocate(EFI_ALLOCATE_TYPE how, EFI_MEMORY_TYPE type, UINTN pages, EFI_PHYSICAL_ADDRESS *memory);
  EFI_STATUS Free(EFI_PHYSICAL_ADDRESS memory, UINTN pages);
  EFI_STATUS GetMemoryMap(UINTN *mapSize, EFI_MEMORY_DESCRIPTOR *map, UINTN *mapKey, UINTN *descriptorSize,
                          UINT32 *descriptorVersion) const;

  // A range the map reports with the given type (reserved memory, MMIO and the like). Inside
  // the simulated range its pages can no longer be allocated; outside it, it is only listed.
  // False when it overlaps an allocation or another added range.
  bool AddRange(EFI_MEMORY_TYPE type, uint64_t base, uint64_t pages, uint64_t attribute);

  uint64_t Base() const { return base_; }
  uint64_t Bytes() const { return uint64_t(owner_.size()) * EFI_PAGE_SIZE; }
  UINTN MapKey() const { return ledger_.MapKey(); }
  UINTN DescriptorSize() const { return descriptorSize_; }
  std::vector<Allocation> Outstanding() const;
  // The map as the firmware would report it, one record per range.
  std::vector<EFI_MEMORY_DESCRIPTOR> Map() const;

 private:
  static constexpr uint32_t kFree = 0xFFFFFFFFu;
  struct Page {
    uint32_t type;      // kFree or the memory type
    uint64_t sequence;  // allocation it belongs to; 0 for added ranges
  };
  struct Range {
    EFI_MEMORY_TYPE type;
    uint64_t base;
    uint64_t pages;
    uint64_t attribute;
  };

  bool RunIsFree(size_t first, size_t count) const;
  void Assign(size_t first, size_t count, uint32_t type, uint64_t sequence);

  AllocationLedger &ledger_;
  const FirmwareQuirks &quirks_;
  uint64_t base_;
  void *mapping_ = nullptr;
  UINTN descriptorSize_;
  std::vector<Page> owner_;
  std::vector<Range> outside_;  // added ranges beyond the simulated memory
};

}  // namespace host
