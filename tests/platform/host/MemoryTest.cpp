#include "lib/base/Pool.h"
#include "tests/support/FirmwareTest.h"

namespace {

class MemoryTest : public FirmwareTest {};

TEST_F(MemoryTest, PoolBlocksAreAlignedAndAccounted) {
  VOID *a = nullptr, *b = nullptr;
  ASSERT_EQ(gBS->AllocatePool(EfiBootServicesData, 3, &a), EFI_SUCCESS);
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
  EXPECT_TRUE(fw.Faults().empty());
}

TEST_F(MemoryTest, FreeOfAnUnknownPointerIsAFault) {
  int local = 0;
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
  EXPECT_NE(message.find("#2 pool 24 bytes of BootServicesData"), std::string::npos) << message;
  PoolFree(leak);
  EXPECT_TRUE(FirmwareClean());
}

TEST_F(MemoryTest, FailNthFailsOnlyThatAllocation) {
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
