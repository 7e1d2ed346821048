/*
 * Hands out pages of one fixed mapping and reports them as a UEFI memory map. The state of the
 * mapping is owner_, one entry per page holding a type and an allocation sequence, and Allocate,
 * Free and AddRange change it through Assign, which also tells the ledger that the map changed.
 * Ranges beyond the mapping are kept in outside_ and are never allocated from. Map and Outstanding
 * read the same pages but group them differently: Map joins neighbours by type, while Outstanding
 * also separates them by sequence.
 */
#include "platform/host/PageAllocator.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/host/PoolAllocator.h"

namespace host {

namespace {

// Reported for each range inside the simulated memory except memory-mapped I/O.
constexpr uint64_t kRamAttributes = EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB;

}  // namespace

PageAllocator::PageAllocator(AllocationLedger &ledger, const FirmwareQuirks &quirks, uint64_t base, uint64_t bytes,
                             UINTN descriptorSize)
    : ledger_(ledger), quirks_(quirks), base_(base), descriptorSize_(descriptorSize) {
  if (base % EFI_PAGE_SIZE != 0 || bytes % EFI_PAGE_SIZE != 0 || bytes == 0)
    throw std::runtime_error("simulated memory must be a non-empty whole number of pages at a page boundary");
  // GetMemoryMap copies a whole descriptor into each slot and steps by this size, so a slot must
  // hold the struct and keep its 64-bit fields aligned.
  if (descriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR) || descriptorSize % 8 != 0)
    throw std::runtime_error("memory descriptor size must be a multiple of 8 of at least 40");
  void *want = reinterpret_cast<void *>(base);
  // MAP_FIXED_NOREPLACE fails instead of replacing an existing mapping. Kernels that don't know
  // the flag treat the address as a hint and may map elsewhere, hence the check of got against
  // want. MAP_NORESERVE lets a large range be mapped without reserving swap for it.
  void *got = mmap(want, bytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | MAP_NORESERVE, -1, 0);
  if (got == MAP_FAILED || got != want) {
    int error = errno;
    if (got != MAP_FAILED) munmap(got, bytes);
    char text[160];
    std::snprintf(text, sizeof text, "cannot map simulated memory at 0x%llx (%llu bytes): %s",
                  static_cast<unsigned long long>(base), static_cast<unsigned long long>(bytes), std::strerror(error));
    throw std::runtime_error(text);
  }
  mapping_ = got;
  owner_.assign(bytes / EFI_PAGE_SIZE, Page{kFree, 0});
}

PageAllocator::~PageAllocator() {
  if (mapping_ != nullptr) munmap(mapping_, Bytes());
}

// Does no bounds check: callers make sure first + count stays within owner_.
bool PageAllocator::RunIsFree(size_t first, size_t count) const {
  for (size_t i = first; i < first + count; ++i)
    if (owner_[i].type != kFree) return false;
  return true;
}

// Each change to owner_ after construction goes through here, so that the ledger hears of it.
void PageAllocator::Assign(size_t first, size_t count, uint32_t type, uint64_t sequence) {
  for (size_t i = first; i < first + count; ++i) owner_[i] = Page{type, sequence};
  ledger_.MapChanged();
}

// Bad arguments and zero-page requests return before the ledger is asked for a sequence; requests
// that fail later, for lack of room or a bad address, have already drawn one. On failure *memory
// is left as it was.
EFI_STATUS PageAllocator::Allocate(EFI_ALLOCATE_TYPE how, EFI_MEMORY_TYPE type, UINTN pages,
                                   EFI_PHYSICAL_ADDRESS *memory) {
  if (memory == nullptr || how >= MaxAllocateType || !IsAllocatableType(type)) return EFI_INVALID_PARAMETER;
  if (pages == 0) return quirks_.zeroPagesSucceed ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
  uint64_t sequence = 0;
  if (!ledger_.Draw(&sequence)) return EFI_OUT_OF_RESOURCES;
  size_t total = owner_.size();
  // Also keeps total - pages below from wrapping around.
  if (pages > total) return how == AllocateAddress ? EFI_NOT_FOUND : EFI_OUT_OF_RESOURCES;

  if (how == AllocateAddress) {
    uint64_t address = *memory;
    if (address % EFI_PAGE_SIZE != 0) return EFI_NOT_FOUND;
    // Compares page indexes instead of adding to the address, so a huge address cannot overflow.
    // With 16 pages and a request for 4, the first page may be at most index 12.
    if (address < base_ || (address - base_) / EFI_PAGE_SIZE > total - pages) return EFI_NOT_FOUND;
    size_t first = (address - base_) / EFI_PAGE_SIZE;
    if (!RunIsFree(first, pages)) return EFI_NOT_FOUND;
    Assign(first, pages, type, sequence);
    return EFI_SUCCESS;
  }

  // Highest first, as firmware commonly allocates, so low memory stays free for fixed loads.
  size_t limit = total;  // one past the last page the allocation may use
  if (how == AllocateMaxAddress) {
    uint64_t max = *memory;
    if (max < base_) return EFI_OUT_OF_RESOURCES;
    // Whole pages whose last byte is at or below max.
    uint64_t offset = max - base_;
    // A page counts only if its last byte fits. With base 0x100000, a max of 0x102FFF gives offset
    // 0x2FFF, so 2 full pages plus 1 for the remainder 0xFFF, making 3; a max of 0x102FFE gives 2.
    uint64_t usable = offset / EFI_PAGE_SIZE + (offset % EFI_PAGE_SIZE == EFI_PAGE_SIZE - 1 ? 1 : 0);
    limit = static_cast<size_t>(std::min<uint64_t>(usable, total));
  }
  size_t run = 0;
  // Walks down, counting free pages in a row, so the page that completes the run is its lowest.
  // With 8 pages, page 6 taken and 2 wanted, page 7 gives run 1, page 6 resets it, and pages 5 and
  // 4 complete it, so first is 4.
  for (size_t end = limit; end > 0; --end) {
    run = owner_[end - 1].type == kFree ? run + 1 : 0;
    if (run == pages) {
      size_t first = end - 1;
      Assign(first, pages, type, sequence);
      *memory = base_ + uint64_t(first) * EFI_PAGE_SIZE;
      return EFI_SUCCESS;
    }
  }
  return EFI_OUT_OF_RESOURCES;
}

// Need not match one allocation: part of one, or several adjacent ones, can be freed in a single
// call.
EFI_STATUS PageAllocator::Free(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
  if (memory % EFI_PAGE_SIZE != 0) return quirks_.badFreeIsNotFound ? EFI_NOT_FOUND : EFI_INVALID_PARAMETER;
  size_t total = owner_.size();
  if (pages == 0 || memory < base_ || pages > total || (memory - base_) / EFI_PAGE_SIZE > total - pages)
    return EFI_NOT_FOUND;
  size_t first = (memory - base_) / EFI_PAGE_SIZE;
  // The whole run is checked before anything changes, so a refused call frees nothing. Sequence 0
  // marks pages from AddRange, which cannot be freed.
  for (size_t i = first; i < first + pages; ++i)
    if (owner_[i].type == kFree || owner_[i].sequence == 0) return EFI_NOT_FOUND;
  Assign(first, pages, kFree, 0);
  return EFI_SUCCESS;
}

bool PageAllocator::AddRange(EFI_MEMORY_TYPE type, uint64_t base, uint64_t pages, uint64_t attribute) {
  if (pages == 0 || base % EFI_PAGE_SIZE != 0) return false;
  // Ensures that base + pages * EFI_PAGE_SIZE below cannot wrap.
  if (pages > (UINT64_MAX - base) / EFI_PAGE_SIZE) return false;
  uint64_t end = base + pages * EFI_PAGE_SIZE;
  uint64_t ramEnd = base_ + Bytes();
  // Both ranges are half-open, so touching is allowed: after 2 pages at 0x1000, which end at
  // 0x3000, a range starting at 0x3000 is accepted.
  for (const Range &r : outside_)
    if (base < r.base + r.pages * EFI_PAGE_SIZE && r.base < end) return false;
  // The part inside the simulated memory is carved out of it.
  uint64_t lo = std::max(base, base_), hi = std::min(end, ramEnd);
  if (lo < hi) {
    size_t first = (lo - base_) / EFI_PAGE_SIZE, count = (hi - lo) / EFI_PAGE_SIZE;
    if (!RunIsFree(first, count)) return false;
    if (lo != base || hi != end) return false;  // straddling the edge of memory: not supported
    // Sequence 0 keeps these pages out of Free and Outstanding. The attribute argument is not
    // stored for them; Map derives attributes from the type.
    Assign(first, count, type, 0);
    return true;
  }
  outside_.push_back(Range{type, base, pages, attribute});
  ledger_.MapChanged();
  return true;
}

std::vector<EFI_MEMORY_DESCRIPTOR> PageAllocator::Map() const {
  std::vector<EFI_MEMORY_DESCRIPTOR> out;
  for (size_t i = 0; i < owner_.size();) {
    // Sequences are ignored here, so two adjacent allocations of the same type come out as one
    // record.
    size_t j = i;
    while (j < owner_.size() && owner_[j].type == owner_[i].type) ++j;
    uint32_t type = owner_[i].type == kFree ? EfiConventionalMemory : owner_[i].type;
    uint64_t attribute = type == EfiMemoryMappedIO ? EFI_MEMORY_UC : kRamAttributes;
    if (type == EfiRuntimeServicesCode || type == EfiRuntimeServicesData) attribute |= EFI_MEMORY_RUNTIME;
    uint64_t start = base_ + uint64_t(i) * EFI_PAGE_SIZE;
    out.push_back(EFI_MEMORY_DESCRIPTOR{type, start, 0, uint64_t(j - i), attribute});
    i = j;
  }
  for (const Range &r : outside_) out.push_back(EFI_MEMORY_DESCRIPTOR{r.type, r.base, 0, r.pages, r.attribute});
  // Added ranges were appended after the simulated memory but may lie below it.
  std::sort(out.begin(), out.end(), [](const EFI_MEMORY_DESCRIPTOR &a, const EFI_MEMORY_DESCRIPTOR &b) {
    return a.PhysicalStart < b.PhysicalStart;
  });
  return out;
}

EFI_STATUS PageAllocator::GetMemoryMap(UINTN *mapSize, EFI_MEMORY_DESCRIPTOR *map, UINTN *mapKey,
                                       UINTN *descriptorSize, UINT32 *descriptorVersion) const {
  if (mapSize == nullptr) return EFI_INVALID_PARAMETER;
  std::vector<EFI_MEMORY_DESCRIPTOR> records = Map();
  UINTN needed = records.size() * descriptorSize_;
  // Both are filled in before the size check, so a first call with *mapSize 0 and a null map
  // learns the required size and the stride together.
  if (descriptorSize != nullptr) *descriptorSize = descriptorSize_;
  if (descriptorVersion != nullptr) *descriptorVersion = EFI_MEMORY_DESCRIPTOR_VERSION;
  if (*mapSize < needed) {
    *mapSize = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (map == nullptr || mapKey == nullptr || descriptorSize == nullptr || descriptorVersion == nullptr)
    return EFI_INVALID_PARAMETER;
  auto *out = reinterpret_cast<uint8_t *>(map);
  for (const EFI_MEMORY_DESCRIPTOR &record : records) {
    // Zeroes the tail of a slot wider than the struct: with 48-byte slots, the last 8 bytes of
    // each stay zero.
    std::memset(out, 0, descriptorSize_);
    std::memcpy(out, &record, sizeof record);
    out += descriptorSize_;
  }
  *mapSize = needed;
  *mapKey = ledger_.MapKey();
  return EFI_SUCCESS;
}

// Lists each run of pages sharing a sequence and type. An allocation freed in the middle therefore
// appears as two entries with the same sequence.
std::vector<Allocation> PageAllocator::Outstanding() const {
  std::vector<Allocation> out;
  for (size_t i = 0; i < owner_.size();) {
    if (owner_[i].type == kFree || owner_[i].sequence == 0) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < owner_.size() && owner_[j].sequence == owner_[i].sequence && owner_[j].type == owner_[i].type) ++j;
    out.push_back(Allocation{Allocation::Kind::Pages, owner_[i].sequence, EFI_MEMORY_TYPE(owner_[i].type),
                             base_ + uint64_t(i) * EFI_PAGE_SIZE, uint64_t(j - i) * EFI_PAGE_SIZE});
    i = j;
  }
  return out;
}

}  // namespace host
