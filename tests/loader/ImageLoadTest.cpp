// ImageLoadFromDevicePath as a whole: the checks of the path, the source table's verdicts,
// and the memory-range source.
#include <gtest/gtest.h>

#include <memory>

#include "platform/host/boot/DeviceHandle.h"
#include "tests/lib/devicepath/DevicePathBytes.h"
#include "tests/loader/ImageLoadTestSupport.h"

namespace {

const std::u16string kDevice = u"VenHw(E7223039-5836-41E1-B542-D7EC736C5E59)";

class ImageLoadEntryTest : public ImageLoadTest {
 protected:
  // Pages holding a known pattern, standing for an image a previous stage left in memory.
  EFI_PHYSICAL_ADDRESS Resident(size_t size) {
    EFI_PHYSICAL_ADDRESS address = 0;
    EXPECT_EQ(gBS->AllocatePages(AllocateAnyPages, EfiLoaderData, EFI_SIZE_TO_PAGES(size), &address), EFI_SUCCESS);
    resident = Pattern(size, 9);
    std::memcpy(reinterpret_cast<void *>(UINTN(address)), resident.data(), size);
    residentAddress = address;
    residentPages = EFI_SIZE_TO_PAGES(size);
    return address;
  }
  void TearDown() override {
    if (residentPages != 0) gBS->FreePages(residentAddress, residentPages);
    ImageLoadTest::TearDown();
  }

  static std::u16string MemoryMapped(uint64_t start, uint64_t end) {
    char text[80];
    snprintf(text, sizeof(text), "MemoryMapped(0xB,0x%llx,0x%llx)", static_cast<unsigned long long>(start),
             static_cast<unsigned long long>(end));
    return host::Utf16FromUtf8(text);
  }

  std::vector<uint8_t> resident;
  EFI_PHYSICAL_ADDRESS residentAddress = 0;
  UINTN residentPages = 0;
};

TEST_F(ImageLoadEntryTest, NullAndMalformedPathsAreRefused) {
  EFI_PHYSICAL_ADDRESS address = 0;
  UINTN size = 0;
  EXPECT_EQ(ImageLoadFromDevicePath(nullptr, AllocateAnyPages, &address, &size), EFI_INVALID_PARAMETER);
  // A node shorter than its own header: no walk may step over it.
  const dptest::Bytes shortNode = {MEDIA_DEVICE_PATH, MEDIA_SUBTYPE_FILE_PATH, 2, 0, 0x7f, 0xff, 4, 0};
  EXPECT_EQ(Load(shortNode).status, EFI_INVALID_PARAMETER);
  // An end node of the wrong length.
  const dptest::Bytes badEnd = {0x7f, 0xff, 8, 0, 0, 0, 0, 0};
  EXPECT_EQ(Load(badEnd).status, EFI_INVALID_PARAMETER);
}

TEST_F(ImageLoadEntryTest, APathNoSourceCanReadIsUnsupported) {
  // Nothing answers to the path at all.
  EXPECT_EQ(Load(PathBytes(kDevice + u"/\\Image")).status, EFI_UNSUPPORTED);
  // The device is there but offers no file system.
  host::DeviceHandle device(PathBytes(kDevice));
  EXPECT_EQ(Load(PathBytes(kDevice + u"/\\Image")).status, EFI_UNSUPPORTED);
  EXPECT_EQ(Load(PathBytes(kDevice)).status, EFI_UNSUPPORTED);
}

TEST_F(ImageLoadEntryTest, AMemoryRangeIsCopiedWhole) {
  const EFI_PHYSICAL_ADDRESS start = Resident(3 * EFI_PAGE_SIZE);
  struct Case {
    const char *what;
    uint64_t start, end;
    EFI_STATUS status;
  };
  const Case cases[] = {
      {"one page", start, start + EFI_PAGE_SIZE, EFI_SUCCESS},
      {"part of a page", start + 5, start + 105, EFI_SUCCESS},
      {"three pages", start, start + 3 * EFI_PAGE_SIZE, EFI_SUCCESS},
      {"start equals end", start, start, EFI_INVALID_PARAMETER},
      // Without the check this would wrap into a size of nearly the whole address space.
      {"end below start", start + EFI_PAGE_SIZE, start, EFI_INVALID_PARAMETER},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Loaded loaded = Load(PathBytes(MemoryMapped(c.start, c.end)));
    ASSERT_EQ(loaded.status, c.status);
    if (c.status != EFI_SUCCESS) continue;
    ASSERT_EQ(loaded.size, c.end - c.start);
    EXPECT_EQ(loaded.bytes, std::vector<uint8_t>(resident.begin() + (c.start - start), resident.begin() + (c.end - start)));
  }
}

// A memory-mapped node past a device's own path: the device has no driver to connect, the
// range is read where it lies.
TEST_F(ImageLoadEntryTest, AMemoryRangeBehindADeviceIsReadAsWell) {
  const EFI_PHYSICAL_ADDRESS start = Resident(EFI_PAGE_SIZE);
  host::DeviceHandle device(PathBytes(kDevice));
  Loaded loaded = Load(PathBytes(kDevice + u"/" + MemoryMapped(start, start + 256)));
  ASSERT_EQ(loaded.status, EFI_SUCCESS);
  EXPECT_EQ(loaded.bytes, std::vector<uint8_t>(resident.begin(), resident.begin() + 256));
}

TEST_F(ImageLoadEntryTest, AShortMemoryMappedNodeIsNotReadAsOne) {
  // The node claims to be memory-mapped but ends before its addresses.
  const dptest::Bytes node = dptest::Node(HARDWARE_DEVICE_PATH, HW_SUBTYPE_MEMORY_MAPPED).U32(0xB).U64(0x40000000);
  EXPECT_EQ(Load(dptest::Path({node})).status, EFI_UNSUPPORTED);
}

}  // namespace
