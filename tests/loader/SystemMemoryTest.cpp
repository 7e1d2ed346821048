// The system memory regions: resource descriptors merged in HOB order into regions that
// neither touch nor overlap, and the UEFI memory map when the HOB list has none (U-Boot
// publishes no HOB list at all).
#include <gtest/gtest.h>

#include "lib/base/Base.h"
#include "loader/QuarrowFdt.h"
#include "tests/loader/BootTestSupport.h"

namespace {

using boottest::HobList;

class SystemMemoryTest : public boottest::BootTest {
 protected:
  // The regions CollectSystemMemory builds, in list order, as "start+length" (hex); released.
  std::string Collect(EFI_STATUS expected = EFI_SUCCESS) {
    LIST_LINK regions;
    EXPECT_EQ(CollectSystemMemory(&regions), expected);
    std::string text;
    for (LIST_LINK *link = regions.ForwardLink; link != &regions; link = link->ForwardLink) {
      const auto *region = reinterpret_cast<const SYSTEM_MEMORY_REGION *>(link);
      char entry[48];
      std::snprintf(entry, sizeof entry, "%s%llx+%llx", text.empty() ? "" : " ",
                    static_cast<unsigned long long>(region->PhysicalStart),
                    static_cast<unsigned long long>(region->ResourceLength));
      text += entry;
    }
    SystemMemoryRelease(&regions);
    return text;
  }
};

TEST_F(SystemMemoryTest, DescriptorsMergeInHobOrder) {
  constexpr uint64_t M16 = 0x1000000;
  struct Case {
    const char *name;
    std::vector<std::pair<uint64_t, uint64_t>> descriptors;
    std::string regions;
  };
  const Case cases[] = {
      {"one", {{0x80000000, M16}}, "80000000+1000000"},
      {"first, third, second collapse into one",
       {{0x80000000, M16}, {0x82000000, M16}, {0x81000000, M16}},
       "80000000+3000000"},
      {"a descriptor below a region extends it down", {{0x81000000, M16}, {0x80000000, M16}}, "80000000+2000000"},
      {"apart stay apart, in order", {{0x90000000, M16}, {0x80000000, M16}}, "90000000+1000000 80000000+1000000"},
      // The region the joining descriptor grew goes to the tail.
      {"a joined region moves to the tail",
       {{0x80000000, M16}, {0xA0000000, M16}, {0x81000000, M16}},
       "a0000000+1000000 80000000+2000000"},
      {"empty descriptors describe nothing", {{0x80000000, 0}, {0x80000000, M16}}, "80000000+1000000"},
      {"a descriptor past the address space is ignored", {{~0ull - 0xfff, 0x2000}, {0x80000000, M16}},
       "80000000+1000000"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    HobList hobs;
    for (const auto &[start, length] : c.descriptors) hobs.Resource(start, length);
    gLoaderHobList = hobs.Data();
    EXPECT_EQ(Collect(), c.regions);
    EXPECT_TRUE(FirmwareClean());
  }
}

// Only system memory counts, other HOBs are stepped over by their length, and the walk ends
// at the end HOB.
TEST_F(SystemMemoryTest, OnlySystemMemoryDescriptorsCount) {
  HobList hobs;
  hobs.Other(EFI_HOB_TYPE_HANDOFF, 56)
      .Resource(0x09000000, 0x1000, EFI_RESOURCE_MEMORY_MAPPED_IO)
      .Resource(0x80000000, 0x100000)
      .Other(EFI_HOB_TYPE_GUID_EXTENSION, 40)
      .Resource(0x80100000, 0x100000);
  gLoaderHobList = hobs.Data();
  EXPECT_EQ(Collect(), "80000000+200000");
}

// Without a HOB list, or with one that has no system memory, the RAM of the memory map is the
// system memory: every type of RAM, not the device ranges, the lowest region first.
TEST_F(SystemMemoryTest, WithoutHobsTheMemoryMapIsTheSystemMemory) {
  ASSERT_TRUE(fw.Pages().AddRange(EfiMemoryMappedIO, 0x09000000, 1, EFI_MEMORY_UC));
  ASSERT_TRUE(fw.Pages().AddRange(EfiRuntimeServicesData, 0x40100000, 4, EFI_MEMORY_WB | EFI_MEMORY_RUNTIME));
  ASSERT_TRUE(fw.Pages().AddRange(EfiConventionalMemory, 0x60000000, 16, EFI_MEMORY_WB));
  EXPECT_EQ(Collect(), "40000000+10000000 60000000+10000");

  HobList hobs;
  hobs.Resource(0x09000000, 0x1000, EFI_RESOURCE_MEMORY_MAPPED_IO);
  gLoaderHobList = hobs.Data();
  EXPECT_EQ(Collect(), "40000000+10000000 60000000+10000");
}

// A region that cannot be allocated ends the collection with EFI_OUT_OF_RESOURCES; nothing is
// lost (the list holds what was merged and is released by its owner).
TEST_F(SystemMemoryTest, AFailedAllocationEndsTheCollection) {
  HobList hobs;
  hobs.Resource(0x80000000, 0x1000).Resource(0x90000000, 0x1000);
  gLoaderHobList = hobs.Data();
  fw.Allocations().FailNth(2);
  EXPECT_EQ(Collect(EFI_OUT_OF_RESOURCES), "80000000+1000");
  fw.Allocations().ClearFailures();
}

}  // namespace
