// The page rule the file-system, firmware-volume and memory-range sources share: a fixed or
// bounded request that finds no room is retried once at any address, any other answer of
// the allocator is the load's.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/host/boot/DeviceHandle.h"
#include "platform/host/boot/FileSystem.h"
#include "platform/host/boot/FirmwareVolume.h"
#include "tests/loader/ImageLoadTestSupport.h"

namespace {

const std::u16string kPartition =
    u"VenHw(E7223039-5836-41E1-B542-D7EC736C5E59)/HD(1,GPT,0FC63DAF-8483-4772-8E79-3D69D8477DE4,0x800,0x1000)";
// 8193 bytes, one more than two pages, so a correct page count has to round up to three.
constexpr size_t kImageSize = 2 * EFI_PAGE_SIZE + 1;
constexpr EFI_GUID kSectionFile = {0x7e374e25, 0x8e01, 0x4fee, {0x87, 0xf2, 0x39, 0x0c, 0x23, 0xc6, 0x06, 0xcd}};
constexpr EFI_GUID kRawFile = {0x7e374e26, 0x8e01, 0x4fee, {0x87, 0xf2, 0x39, 0x0c, 0x23, 0xc6, 0x06, 0xcd}};

// All four sources hold the same image at the same time, so each test can loop over them and
// expect the same bytes and the same allocator requests from each.
class AllocationRuleTest : public ImageLoadTest {
 protected:
  void SetUp() override {
    ImageLoadTest::SetUp();
    image = Pattern(kImageSize, 5);
    // The file-system source.
    WriteHostFile("Image", image);
    // The file system is attached to this handle, so the handle is created first and released
    // last.
    partition = std::make_unique<host::DeviceHandle>(PathBytes(kPartition));
    fs = std::make_unique<host::FileSystem>(root, partition->Handle());
    // The firmware-volume source, by section and by whole file.
    fv = std::make_unique<host::FirmwareVolume>(nullptr);
    // The same image is stored once inside a PE32 section and once as a whole raw file, under two
    // file GUIDs that differ only in their first field.
    fv->AddFile(kSectionFile, {{EFI_SECTION_PE32, image}});
    fv->AddRawFile(kRawFile, image);
    // The memory-range source.
    ASSERT_EQ(gBS->AllocatePages(AllocateAnyPages, EfiLoaderData, EFI_SIZE_TO_PAGES(kImageSize), &resident),
              EFI_SUCCESS);
    // The memory-range source needs the image already resident; its path names these pages by
    // address.
    std::memcpy(reinterpret_cast<void *>(UINTN(resident)), image.data(), kImageSize);
  }
  // Sources go before what they stand on: the file system is released before the partition handle
  // it was given, and the base fixture is torn down last.
  void TearDown() override {
    gBS->FreePages(resident, EFI_SIZE_TO_PAGES(kImageSize));
    fv.reset();
    fs.reset();
    partition.reset();
    ImageLoadTest::TearDown();
  }

  struct Source {
    const char *name;
    // A function, so the path bytes are built anew for each load. It captures the fixture and must
    // not be used after the test ends.
    std::function<std::vector<uint8_t>()> path;
  };
  std::vector<Source> Sources() {
    char range[80];
    // The end is exclusive: start plus 0x2001 must load exactly kImageSize bytes. With two 64-bit
    // addresses the text takes at most 55 characters and a NUL, which fits the buffer.
    snprintf(range, sizeof(range), "MemoryMapped(0xB,0x%llx,0x%llx)", static_cast<unsigned long long>(resident),
             static_cast<unsigned long long>(resident + kImageSize));
    // A local string, so the path function below captures it by value; a reference would dangle
    // once Sources returns.
    const std::u16string memory = host::Utf16FromUtf8(range);
    return {
        {"file system", [this] { return PathBytes(kPartition + u"/\\Image"); }},
        {"firmware volume section", [this] { return PathBytes(u"FvFile(7E374E25-8E01-4FEE-87F2-390C23C606CD)"); }},
        {"firmware volume file", [this] { return PathBytes(u"FvFile(7E374E26-8E01-4FEE-87F2-390C23C606CD)"); }},
        {"memory range", [this, memory] { return PathBytes(memory); }},
    };
  }

  std::vector<uint8_t> image;
  std::unique_ptr<host::DeviceHandle> partition;
  std::unique_ptr<host::FileSystem> fs;
  std::unique_ptr<host::FirmwareVolume> fv;
  EFI_PHYSICAL_ADDRESS resident = 0;
};

TEST_F(AllocationRuleTest, OnlyALackOfRoomAtTheWantedPlaceFallsBackToAnyAddress) {
  // An address inside the simulated memory, free at the time of the request.
  const EFI_PHYSICAL_ADDRESS wanted = fw.Pages().Base() + 0x800000;
  struct Case {
    const char *what;
    EFI_ALLOCATE_TYPE type;
    // Scripted results, used up in order. An empty list leaves the request to the host allocator,
    // as does the retry after a single scripted failure.
    std::vector<EFI_STATUS> answers;  // the allocator's first answers
    EFI_STATUS status;
    // The request types expected in order, which shows both whether a retry happened and that
    // there was no second one.
    std::vector<EFI_ALLOCATE_TYPE> requests;
  };
  // Only EFI_OUT_OF_RESOURCES for a fixed or bounded request leads to a retry. EFI_NOT_FOUND ends
  // the load after one request, and a request that already allowed any address is not repeated.
  const Case cases[] = {
      {"fixed address granted", AllocateAddress, {}, EFI_SUCCESS, {AllocateAddress}},
      {"fixed address without room", AllocateAddress, {EFI_OUT_OF_RESOURCES}, EFI_SUCCESS,
       {AllocateAddress, AllocateAnyPages}},
      {"bounded without room", AllocateMaxAddress, {EFI_OUT_OF_RESOURCES}, EFI_SUCCESS,
       {AllocateMaxAddress, AllocateAnyPages}},
      {"fixed address not found", AllocateAddress, {EFI_NOT_FOUND}, EFI_NOT_FOUND, {AllocateAddress}},
      {"fallback without room either", AllocateAddress, {EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES},
       EFI_OUT_OF_RESOURCES, {AllocateAddress, AllocateAnyPages}},
      {"any address without room", AllocateAnyPages, {EFI_OUT_OF_RESOURCES}, EFI_OUT_OF_RESOURCES,
       {AllocateAnyPages}},
  };
  for (const Source &source : Sources()) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(source.name) + ": " + c.what);
      const std::vector<uint8_t> path = source.path();
      // Cleared after the path is built and right before the load, so the log holds nothing from
      // the setup or from the previous row.
      pageRequests.clear();
      ScriptAllocatePages(c.answers);
      Loaded loaded = Load(path, c.type, wanted);
      ASSERT_EQ(loaded.status, c.status);
      std::vector<EFI_ALLOCATE_TYPE> types;
      for (const PageRequest &r : pageRequests) {
        types.push_back(r.type);
        // Checked for the retry as well: it may change the allocation type, but not the memory
        // type or the three pages asked for.
        EXPECT_EQ(r.memoryType, EfiBootServicesCode);
        EXPECT_EQ(r.pages, EFI_SIZE_TO_PAGES(kImageSize));
      }
      EXPECT_EQ(types, c.requests);
      // A failed load has no bytes or address to compare.
      if (c.status != EFI_SUCCESS) continue;
      EXPECT_EQ(loaded.bytes, image);
      // A successful row with a single request got the place it wanted. After a fallback the
      // address is the allocator's choice, so only the bytes are checked.
      if (c.requests.size() == 1) EXPECT_EQ(loaded.address, wanted);
    }
  }
}

// The host allocator's own answer for a fixed address that is taken is EFI_NOT_FOUND: no
// fallback, the load fails.
TEST_F(AllocationRuleTest, ATakenFixedAddressFailsTheLoad) {
  EFI_PHYSICAL_ADDRESS taken = fw.Pages().Base() + 0x400000;
  // One taken page is enough: the three-page request starting at the same address overlaps it.
  ASSERT_EQ(gBS->AllocatePages(AllocateAddress, EfiLoaderData, 1, &taken), EFI_SUCCESS);
  for (const Source &source : Sources()) {
    SCOPED_TRACE(source.name);
    EXPECT_EQ(Load(source.path(), AllocateAddress, taken).status, EFI_NOT_FOUND);
  }
  // A bound below all memory finds no room and falls back.
  for (const Source &source : Sources()) {
    SCOPED_TRACE(source.name);
    // The load can only succeed if the allocator answers this bound with EFI_OUT_OF_RESOURCES, the
    // one status that starts the fallback; the taken fixed address above gets EFI_NOT_FOUND
    // instead.
    Loaded loaded = Load(source.path(), AllocateMaxAddress, 0x1000);
    ASSERT_EQ(loaded.status, EFI_SUCCESS);
    EXPECT_EQ(loaded.bytes, image);
  }
  gBS->FreePages(taken, 1);
}

}  // namespace
