// The count that every pool and page allocation draws a sequence number from, the fault
// injection that fails a chosen allocation, and the memory map's key.
#pragma once

#include <uefi/SystemTable.h>

#include <cstdint>
#include <string>

namespace host {

// One outstanding allocation, for leak reports.
struct Allocation {
  enum class Kind { Pool, Pages };
  Kind kind;
  uint64_t sequence;  // 1 for the first allocation of this firmware instance
  EFI_MEMORY_TYPE type;
  uint64_t address;
  uint64_t size;  // bytes (pages are reported as their byte size)
};

std::string Describe(const Allocation &allocation);
const char *MemoryTypeName(EFI_MEMORY_TYPE type);

class AllocationLedger {
 public:
  // Fails the nth allocation from now on (1 = the next one), counting pool and page
  // allocations together. With everyFromThen, that one and every later allocation fail
  // until ClearFailures.
  void FailNth(uint64_t nth, bool everyFromThen = false);
  void ClearFailures();
  // How many allocations the injection has failed so far.
  uint64_t InjectedFailures() const { return injected_; }
  // Allocations attempted so far, failed ones included.
  uint64_t Attempts() const { return attempts_; }

  // Draws the next sequence number; false when this allocation is to fail.
  bool Draw(uint64_t *sequence);

  // The key GetMemoryMap reports. Every allocation and free moves it, pool ones included:
  // real firmware serves pool from pages of the map (U-Boot allocates pages for every pool
  // block), so code that allocates between GetMemoryMap and ExitBootServices must fail here
  // as it does there.
  UINTN MapKey() const { return mapKey_; }
  void MapChanged() { ++mapKey_; }

 private:
  uint64_t attempts_ = 0;
  uint64_t failAt_ = 0;  // attempt number to fail, 0 = none
  bool failFromThen_ = false;
  uint64_t injected_ = 0;
  UINTN mapKey_ = 1;
};

}  // namespace host
