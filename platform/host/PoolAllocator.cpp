/*
 * Serves pool requests from malloc and remembers each live block in blocks_, keyed by its address.
 * That table decides what Free accepts and what Outstanding lists, and lets the destructor release
 * whatever was never freed. Allocations and frees both report to the ledger, so pool activity
 * counts as a memory map change just as page activity does.
 */
#include "platform/host/PoolAllocator.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace host {

bool IsAllocatableType(EFI_MEMORY_TYPE type) {
  // The OEM and OS ranges at the top of the type space are accepted as the firmware would.
  if (type >= 0x70000000u) return true;
  // Values from EfiMaxMemoryType up to 0x6FFFFFFF belong to no accepted range.
  if (type >= EfiMaxMemoryType) return false;
  return type != EfiConventionalMemory && type != EfiPersistentMemory && type != EfiUnacceptedMemoryType;
}

PoolAllocator::~PoolAllocator() { ReleaseAll(); }

EFI_STATUS PoolAllocator::Allocate(EFI_MEMORY_TYPE type, UINTN size, VOID **buffer) {
  if (buffer == nullptr || !IsAllocatableType(type)) return EFI_INVALID_PARAMETER;
  *buffer = nullptr;
  uint64_t sequence = 0;
  // The sequence is drawn before the size limit is tested, so an oversized request has already
  // used its draw.
  if (!ledger_.Draw(&sequence)) return EFI_OUT_OF_RESOURCES;
  if (size > kMaxBlock) return EFI_OUT_OF_RESOURCES;
  // malloc aligns to 16 bytes, more than the 8 the pool promises.
  void *block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) return EFI_OUT_OF_RESOURCES;
  // Fills only the requested size; a zero-size block owns one malloc byte but is recorded with
  // size 0.
  std::memset(block, kFreshFill, size);
  blocks_[block] = Block{sequence, type, size};
  ledger_.MapChanged();
  *buffer = block;
  return EFI_SUCCESS;
}

EFI_STATUS PoolAllocator::Free(VOID *buffer) {
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;
  auto it = blocks_.find(buffer);
  // An unknown pointer, including one already freed, is reported and never reaches std::free.
  if (it == blocks_.end()) {
    char text[96];
    std::snprintf(text, sizeof text, "FreePool of %p, which is not an outstanding pool block", buffer);
    firmware_.Fault(text);
    return firmware_.Quirks().badFreeIsNotFound ? EFI_NOT_FOUND : EFI_INVALID_PARAMETER;
  }
  blocks_.erase(it);
  std::free(buffer);
  ledger_.MapChanged();
  return EFI_SUCCESS;
}

void *PoolAllocator::AllocateForCaller(UINTN size) {
  VOID *buffer = nullptr;
  if (EFI_ERROR(Allocate(EfiBootServicesData, size, &buffer))) return nullptr;
  return buffer;
}

std::vector<Allocation> PoolAllocator::Outstanding() const {
  std::vector<Allocation> out;
  for (const auto &[address, block] : blocks_)
    out.push_back(Allocation{Allocation::Kind::Pool, block.sequence, block.type,
                             reinterpret_cast<uint64_t>(address), block.size});
  return out;
}

// Leaves the ledger untold, unlike Free.
void PoolAllocator::ReleaseAll() {
  for (const auto &entry : blocks_) std::free(const_cast<void *>(entry.first));
  blocks_.clear();
}

}  // namespace host
