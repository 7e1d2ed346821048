// Pool memory from the host heap, so AddressSanitizer sees every overrun, with a record of
// each outstanding block.
#pragma once

#include <uefi/SystemTable.h>

#include <map>
#include <vector>

#include "platform/host/AllocationLedger.h"
#include "platform/host/FirmwareContext.h"

namespace host {

class PoolAllocator {
 public:
  // Largest single block the pool hands out; larger requests fail as out of resources.
  static constexpr UINTN kMaxBlock = UINTN(1) << 30;
  // Fresh blocks are filled with this byte so that reads of memory never written stand out.
  static constexpr uint8_t kFreshFill = 0xAF;

  PoolAllocator(FirmwareContext &firmware, AllocationLedger &ledger) : firmware_(firmware), ledger_(ledger) {}
  ~PoolAllocator();
  PoolAllocator(const PoolAllocator &) = delete;
  PoolAllocator &operator=(const PoolAllocator &) = delete;

  EFI_STATUS Allocate(EFI_MEMORY_TYPE type, UINTN size, VOID **buffer);
  // An unknown pointer is a caller bug: recorded as a firmware fault.
  EFI_STATUS Free(VOID *buffer);

  // Allocates for the firmware's own results that the caller frees (handle buffers and the
  // like); null on failure, which includes injected failures.
  void *AllocateForCaller(UINTN size);

  bool Owns(const void *buffer) const { return blocks_.count(buffer) != 0; }
  std::vector<Allocation> Outstanding() const;
  // Frees every outstanding block without reporting it (firmware teardown).
  void ReleaseAll();

 private:
  struct Block {
    uint64_t sequence;
    EFI_MEMORY_TYPE type;
    UINTN size;
  };

  FirmwareContext &firmware_;
  AllocationLedger &ledger_;
  std::map<const void *, Block> blocks_;
};

// Memory types a caller may ask the pool or the page allocator for.
bool IsAllocatableType(EFI_MEMORY_TYPE type);

}  // namespace host
