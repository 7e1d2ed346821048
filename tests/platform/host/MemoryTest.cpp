/*
 * Checks pool blocks, page ranges, the memory map and ExitBootServices in the simulated firmware.
 * Tests allocate through gBS or through PoolAlloc and PoolFree, then read what fw recorded:
 * outstanding allocations, injected failures and faults. The page tests place ranges relative to
 * the bounds of simulated memory and read the resulting layout back with Map. The map key ties the
 * two together, since an allocation made after Map makes its key useless for ExitBootServices.
 */
#include <cstring>

#include "lib/base/Pool.h"
#include "tests/support/FirmwareTest.h"

namespace {

class MemoryTest : public FirmwareTest {};

TEST_F(MemoryTest, PoolBlocksAreAlignedAndAccounted) {
  VOID *a = nullptr, *b = nullptr;
  ASSERT_EQ(gBS->AllocatePool(EfiBootServicesData, 3, &a), EFI_SUCCESS);
  // A request for zero bytes still succeeds and yields a tracked block that has to be freed like
  // the other.
  ASSERT_EQ(gBS->AllocatePool(EfiLoaderData, 0, &b), EFI_SUCCESS);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 8, 0u);
  std::vector<host::Allocation> out = fw.OutstandingAllocations();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].size, 3u);
  EXPECT_EQ(out[0].type, EfiBootServicesData);
  EXPECT_EQ(out[1].type, EfiLoaderData);
  EXPECT_LT(out[0].sequence, out[1].sequence);
  EXPECT_EQ(gBS->FreePool(a), EFI_SUCCESS);
  EXPECT_EQ(gBS->FreePool(b), EFI_SUCCESS);
  EXPECT_TRUE(fw.OutstandingAllocations().empty());
}

TEST_F(MemoryTest, PoolRejectsBadArguments) {
  VOID *p = nullptr;
  EXPECT_EQ(gBS->AllocatePool(EfiConventionalMemory, 8, &p), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gBS->AllocatePool(EfiBootServicesData, 8, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gBS->FreePool(nullptr), EFI_INVALID_PARAMETER);
  // Bad arguments are answered with a status alone; they are not recorded as faults.
  EXPECT_TRUE(fw.Faults().empty());
}

TEST_F(MemoryTest, FreeOfAnUnknownPointerIsAFault) {
  int local = 0;
  // Unlike null, a pointer that did not come from the pool is recorded as a fault as well as
  // refused.
  EXPECT_EQ(gBS->FreePool(&local), EFI_INVALID_PARAMETER);
  ASSERT_EQ(fw.TakeFaults().size(), 1u);
}

TEST_F(MemoryTest, LeakIsReportedWithSequenceSizeAndType) {
  VOID *first = PoolAlloc(8);
  VOID *leak = PoolAlloc(24);
  PoolFree(first);
  ::testing::AssertionResult clean = FirmwareClean();
  EXPECT_FALSE(clean);
  std::string message = clean.message();
  // The number is the order of allocation, not a position in the list: the leak stays #2 although
  // #1 has been freed by then.
  EXPECT_NE(message.find("#2 pool 24 bytes of BootServicesData"), std::string::npos) << message;
  PoolFree(leak);
  EXPECT_TRUE(FirmwareClean());
}

TEST_F(MemoryTest, FailNthFailsOnlyThatAllocation) {
  // Counting starts at 1, so a succeeds, b is refused and c succeeds again.
  fw.Allocations().FailNth(2);
  VOID *a = PoolAlloc(8);
  VOID *b = PoolAlloc(8);
  VOID *c = PoolAlloc(8);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(b, nullptr);
  EXPECT_NE(c, nullptr);
  EXPECT_EQ(fw.Allocations().InjectedFailures(), 1u);
  PoolFree(a);
  PoolFree(c);
}

TEST_F(MemoryTest, FailFromNthOnCountsPoolAndPagesTogether) {
  // The pool block is number 1, the page request number 2 and the next pool request number 3. The
  // last two fail, which shows one count serves both allocators.
  fw.Allocations().FailNth(2, /*everyFromThen=*/true);
  VOID *a = PoolAlloc(8);
  EFI_PHYSICAL_ADDRESS page = 0;
  EXPECT_EQ(gBS->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &page), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(PoolAlloc(8), nullptr);
  fw.Allocations().ClearFailures();
  VOID *d = PoolAlloc(8);
  EXPECT_NE(d, nullptr);
  PoolFree(a);
  PoolFree(d);
}

}  // namespace

namespace {

class PagesTest : public FirmwareTest {
 protected:
  // Uses the two-call protocol: the first call has no buffer and reports the needed size, the
  // second fills the buffer. The key returned through the pointer belongs to the second call, so
  // it is valid until the map or pool changes again.
  std::vector<EFI_MEMORY_DESCRIPTOR> Map(UINTN *key = nullptr) {
    UINTN size = 0, mapKey = 0, descriptorSize = 0;
    UINT32 version = 0;
    EXPECT_EQ(gBS->GetMemoryMap(&size, nullptr, &mapKey, &descriptorSize, &version), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(version, EFI_MEMORY_DESCRIPTOR_VERSION);
    EXPECT_GE(descriptorSize, sizeof(EFI_MEMORY_DESCRIPTOR));
    // The buffer is a std::vector rather than an AllocatePool block, so obtaining it does not
    // itself change the map between the two calls.
    std::vector<uint8_t> buffer(size);
    EXPECT_EQ(gBS->GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(buffer.data()), &mapKey,
                                &descriptorSize, &version),
              EFI_SUCCESS);
    std::vector<EFI_MEMORY_DESCRIPTOR> out;
    // The step is the reported descriptor size, which may exceed the struct this code was built
    // with. With a size of 96 and descriptors of 48 bytes, it reads at 0 and 48 and stops.
    for (UINTN at = 0; at + descriptorSize <= size; at += descriptorSize) {
      EFI_MEMORY_DESCRIPTOR d;
      std::memcpy(&d, buffer.data() + at, sizeof d);
      out.push_back(d);
    }
    if (key != nullptr) *key = mapKey;
    return out;
  }
  const uint64_t base = fw.Config().memoryBase;
  // Exclusive bound: the first address past the simulated memory.
  const uint64_t top = fw.Config().memoryBase + fw.Config().memoryBytes;
};

TEST_F(PagesTest, PhysicalAddressIsTheHostPointer) {
  EFI_PHYSICAL_ADDRESS address = 0;
  ASSERT_EQ(gBS->AllocatePages(AllocateAnyPages, EfiLoaderData, 2, &address), EFI_SUCCESS);
  EXPECT_EQ(address % EFI_PAGE_SIZE, 0u);
  EXPECT_GE(address, base);
  EXPECT_LE(address + 2 * EFI_PAGE_SIZE, top);
  // Writing through the address as a plain pointer shows both pages are backed by real host
  // memory.
  std::memset(reinterpret_cast<void *>(address), 0x5A, 2 * EFI_PAGE_SIZE);
  EXPECT_EQ(gBS->FreePages(address, 2), EFI_SUCCESS);
  EXPECT_EQ(gBS->FreePages(address, 2), EFI_NOT_FOUND);
}

TEST_F(PagesTest, AllocateAddressAndMaxAddress) {
  const EFI_PHYSICAL_ADDRESS fixed = base + 0x200000;
  EFI_PHYSICAL_ADDRESS address = fixed;
  ASSERT_EQ(gBS->AllocatePages(AllocateAddress, EfiLoaderCode, 16, &address), EFI_SUCCESS);
  EXPECT_EQ(address, fixed);
  // The last page of the 16 just taken, so the request collides by exactly one page.
  EFI_PHYSICAL_ADDRESS overlap = fixed + 15 * EFI_PAGE_SIZE;
  EXPECT_EQ(gBS->AllocatePages(AllocateAddress, EfiLoaderCode, 1, &overlap), EFI_NOT_FOUND);
  EFI_PHYSICAL_ADDRESS outside = top;
  EXPECT_EQ(gBS->AllocatePages(AllocateAddress, EfiLoaderCode, 1, &outside), EFI_NOT_FOUND);

  // The highest pages whose last byte is at or below the limit.
  EFI_PHYSICAL_ADDRESS limit = fixed - 1;
  ASSERT_EQ(gBS->AllocatePages(AllocateMaxAddress, EfiLoaderData, 4, &limit), EFI_SUCCESS);
  // The limit is inclusive and is replaced by the start address. The four pages end at byte fixed
  // - 1, so they start 0x4000 below fixed.
  EXPECT_EQ(limit, fixed - 4 * EFI_PAGE_SIZE);
  // The first page ends at base + 0xFFF, but this limit is base + 0xFFE, so not even one page fits
  // beneath it.
  EFI_PHYSICAL_ADDRESS tooLow = base + EFI_PAGE_SIZE - 2;
  EXPECT_EQ(gBS->AllocatePages(AllocateMaxAddress, EfiLoaderData, 1, &tooLow), EFI_OUT_OF_RESOURCES);

  // Frees pages 4 to 7 from the middle first; the next two calls release 0 to 3 and 8 to 15, which
  // completes the 16.
  EXPECT_EQ(gBS->FreePages(fixed + 4 * EFI_PAGE_SIZE, 4), EFI_SUCCESS) << "part of an allocation may go";
  EXPECT_EQ(gBS->FreePages(fixed, 4), EFI_SUCCESS);
  EXPECT_EQ(gBS->FreePages(fixed + 8 * EFI_PAGE_SIZE, 8), EFI_SUCCESS);
  EXPECT_EQ(gBS->FreePages(limit, 4), EFI_SUCCESS);
  // An address that is not page-aligned is rejected as an argument, not looked up as a missing
  // range.
  EXPECT_EQ(gBS->FreePages(base + 1, 1), EFI_INVALID_PARAMETER);
}

TEST_F(PagesTest, MemoryMapCoversEveryRangeAndItsKeyTracksChanges) {
  ASSERT_TRUE(fw.Pages().AddRange(EfiMemoryMappedIO, 0x09000000, 1, EFI_MEMORY_UC | EFI_MEMORY_RUNTIME));
  ASSERT_TRUE(fw.Pages().AddRange(EfiReservedMemoryType, base, 16, EFI_MEMORY_WB));
  UINTN key1 = 0;
  std::vector<EFI_MEMORY_DESCRIPTOR> before = Map(&key1);

  // 256 pages above base, clear of the 16 reserved ones, so free memory remains on both sides of
  // the allocation.
  EFI_PHYSICAL_ADDRESS address = base + 0x100000;
  ASSERT_EQ(gBS->AllocatePages(AllocateAddress, EfiLoaderData, 3, &address), EFI_SUCCESS);
  UINTN key2 = 0;
  std::vector<EFI_MEMORY_DESCRIPTOR> after = Map(&key2);
  EXPECT_NE(key1, key2);

  // Sorted, contiguous over the simulated memory, with each kind where it was put.
  uint64_t pagesInRam = 0;
  bool sawMmio = false, sawReserved = false, sawLoader = false;
  for (size_t k = 0; k < after.size(); ++k) {
    const EFI_MEMORY_DESCRIPTOR &d = after[k];
    if (k > 0) {
      EXPECT_GT(d.PhysicalStart, after[k - 1].PhysicalStart);
    }
    // Ranges outside the simulated memory, such as device memory, are left out of the sum; a gap
    // inside it would leave the total short.
    if (d.PhysicalStart >= base && d.PhysicalStart < top) pagesInRam += d.NumberOfPages;
    sawMmio |= d.Type == EfiMemoryMappedIO && d.PhysicalStart == 0x09000000;
    sawReserved |= d.Type == EfiReservedMemoryType && d.PhysicalStart == base && d.NumberOfPages == 16;
    sawLoader |= d.Type == EfiLoaderData && d.PhysicalStart == address && d.NumberOfPages == 3;
  }
  EXPECT_EQ(pagesInRam, (top - base) / EFI_PAGE_SIZE);
  EXPECT_TRUE(sawMmio && sawReserved && sawLoader);
  // One free range becomes free, loader data, free: two descriptors more than before.
  EXPECT_EQ(after.size(), before.size() + 2) << "the allocation splits a free range in three";
  EFI_PHYSICAL_ADDRESS reserved = base;
  EXPECT_EQ(gBS->AllocatePages(AllocateAddress, EfiLoaderData, 1, &reserved), EFI_NOT_FOUND);
  gBS->FreePages(address, 3);
}

TEST_F(PagesTest, ExitBootServicesNeedsTheCurrentKeyAndEndsBootServices) {
  int notified = 0;
  EFI_EVENT onExit = nullptr, inGroup = nullptr;
  auto count = [](EFI_EVENT, VOID *c) { ++*static_cast<int *>(c); };
  // This event hears of the exit through its type, the next one through membership of an event
  // group. Both increment the same counter.
  ASSERT_EQ(gBS->CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_NOTIFY, count, &notified, &onExit), EFI_SUCCESS);
  static constexpr EFI_GUID kExitGroup = {0x27abf055, 0xb1b8, 0x4c26, {0x80, 0x48, 0x74, 0x8f, 0x37, 0xba, 0xa2, 0xdf}};
  ASSERT_EQ(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, count, &notified, &kExitGroup, &inGroup), EFI_SUCCESS);

  UINTN staleKey = 0;
  Map(&staleKey);
  VOID *block = PoolAlloc(8);  // the pool is not in the map, but its key moves as on real firmware
  EXPECT_EQ(gBS->ExitBootServices(imageHandle, staleKey), EFI_INVALID_PARAMETER);
  Map(&staleKey);
  EFI_PHYSICAL_ADDRESS page = 0;
  ASSERT_EQ(gBS->AllocatePages(AllocateAnyPages, EfiLoaderData, 1, &page), EFI_SUCCESS);
  EXPECT_EQ(gBS->ExitBootServices(imageHandle, staleKey), EFI_INVALID_PARAMETER);
  // Refused attempts must not run the exit notifications or end boot services.
  EXPECT_EQ(notified, 0);
  EXPECT_FALSE(fw.BootServicesEnded());

  UINTN key = 0;
  Map(&key);
  ASSERT_EQ(gBS->ExitBootServices(imageHandle, key), EFI_SUCCESS);
  // One notification from each of the two events.
  EXPECT_EQ(notified, 2);
  EXPECT_TRUE(fw.BootServicesEnded());
  EXPECT_TRUE(fw.Faults().empty());
  PoolFree(block);  // too late: a fault
  std::vector<std::string> faults = fw.TakeFaults();
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_NE(faults[0].find("FreePool called after ExitBootServices"), std::string::npos);
}

}  // namespace
