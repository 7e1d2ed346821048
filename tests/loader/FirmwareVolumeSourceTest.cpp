// The firmware-volume source: a file named by GUID, looked for in every volume in turn, its
// PE32 section when it has one and the whole file otherwise.
#include <gtest/gtest.h>

#include <memory>

#include "platform/host/boot/DeviceHandle.h"
#include "platform/host/boot/FirmwareVolume.h"
#include "tests/loader/ImageLoadTestSupport.h"

namespace {

constexpr EFI_GUID kFile = {0x7e374e25, 0x8e01, 0x4fee, {0x87, 0xf2, 0x39, 0x0c, 0x23, 0xc6, 0x06, 0xcd}};
const std::u16string kFileNode = u"FvFile(7E374E25-8E01-4FEE-87F2-390C23C606CD)";
const std::u16string kVolume = u"Fv(5A3A1B44-9C4E-4C6B-8A0B-3B9D2E1F0A11)";

using Op = host::FirmwareVolume::Operation;

class FirmwareVolumeSourceTest : public ImageLoadTest {
 protected:
  void TearDown() override {
    volumes.clear();
    ImageLoadTest::TearDown();
  }
  host::FirmwareVolume &Volume() {
    volumes.push_back(std::make_unique<host::FirmwareVolume>(nullptr));
    return *volumes.back();
  }
  // The calls one volume received, as text: "S" a section read, "F?" a size query, "F" a
  // read into the caller's buffer.
  static std::string Calls(const host::FirmwareVolume &volume) {
    std::string out;
    for (const auto &call : volume.Calls()) out += call.op == Op::ReadSection ? "S" : call.sizeOnly ? "F?" : "F";
    return out;
  }

  std::vector<std::unique_ptr<host::FirmwareVolume>> volumes;
};

TEST_F(FirmwareVolumeSourceTest, ThePe32SectionIsTheImage) {
  const std::vector<uint8_t> image = Pattern(5000);
  host::FirmwareVolume &fv = Volume();
  fv.AddFile(kFile, {{EFI_SECTION_USER_INTERFACE, {'K', 0}}, {EFI_SECTION_PE32, image}});
  Loaded loaded = Load(PathBytes(kFileNode));
  ASSERT_EQ(loaded.status, EFI_SUCCESS);
  EXPECT_EQ(loaded.bytes, image);
  EXPECT_EQ(Calls(fv), "S");
}

TEST_F(FirmwareVolumeSourceTest, AFileWithoutAPe32SectionLoadsWhole) {
  const std::vector<uint8_t> raw = Pattern(EFI_PAGE_SIZE + 17);
  host::FirmwareVolume &fv = Volume();
  fv.AddRawFile(kFile, raw);
  Loaded loaded = Load(PathBytes(kFileNode));
  ASSERT_EQ(loaded.status, EFI_SUCCESS);
  EXPECT_EQ(loaded.bytes, raw);
  EXPECT_EQ(Calls(fv), "SF?F");

  // Sections of other kinds: the file with its section headers. This volume has a path of
  // its own, and the path names the file inside it.
  volumes.clear();
  host::DeviceHandle volumeHandle(PathBytes(kVolume));
  host::FirmwareVolume other(volumeHandle.Handle());
  other.AddFile(kFile, {{EFI_SECTION_RAW, {1, 2, 3, 4}}});
  loaded = Load(PathBytes(kVolume + u"/" + kFileNode));
  ASSERT_EQ(loaded.status, EFI_SUCCESS);
  EXPECT_EQ(loaded.bytes, (std::vector<uint8_t>{8, 0, 0, EFI_SECTION_RAW, 1, 2, 3, 4}));
}

TEST_F(FirmwareVolumeSourceTest, EveryVolumeIsAskedUntilOneHasTheFile) {
  const std::vector<uint8_t> image = Pattern(300, 4);
  host::FirmwareVolume &empty = Volume();
  host::FirmwareVolume &broken = Volume();
  broken.AddFile(kFile, {{EFI_SECTION_PE32, Pattern(300, 8)}});
  broken.FailNext(Op::ReadSection, EFI_DEVICE_ERROR);
  broken.FailNext(Op::ReadFile, EFI_DEVICE_ERROR);
  host::FirmwareVolume &holder = Volume();
  holder.AddFile(kFile, {{EFI_SECTION_PE32, image}});
  Loaded loaded = Load(PathBytes(kFileNode));
  ASSERT_EQ(loaded.status, EFI_SUCCESS);
  EXPECT_EQ(loaded.bytes, image);
  EXPECT_EQ(Calls(empty), "SF?");
  EXPECT_EQ(Calls(broken), "SF?");
  EXPECT_EQ(Calls(holder), "S");
}

TEST_F(FirmwareVolumeSourceTest, WithoutTheFileTheLastVolumesAnswerIsReturned) {
  EXPECT_EQ(Load(PathBytes(kFileNode)).status, EFI_NOT_FOUND);  // no volume at all
  Volume();
  host::FirmwareVolume &last = Volume();
  last.FailNext(Op::ReadFile, EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(Load(PathBytes(kFileNode)).status, EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(Load(PathBytes(kFileNode)).status, EFI_NOT_FOUND);
}

// A volume whose section cannot be placed, or whose file cannot be read after its pages were
// obtained, gives way to the next; nothing of it stays allocated.
TEST_F(FirmwareVolumeSourceTest, AFailureInsideAVolumeMovesOnToTheNext) {
  const std::vector<uint8_t> image = Pattern(2 * EFI_PAGE_SIZE, 6);
  host::FirmwareVolume &first = Volume();
  first.AddFile(kFile, {{EFI_SECTION_PE32, Pattern(100, 2)}});
  host::FirmwareVolume &second = Volume();
  second.AddRawFile(kFile, Pattern(100, 3));
  second.FailNext(Op::ReadFile, EFI_DEVICE_ERROR, 1);  // the size query goes through
  host::FirmwareVolume &third = Volume();
  third.AddFile(kFile, {{EFI_SECTION_PE32, image}});

  ScriptAllocatePages({EFI_OUT_OF_RESOURCES});  // the first volume's pages
  Loaded loaded = Load(PathBytes(kFileNode));
  ASSERT_EQ(loaded.status, EFI_SUCCESS);
  EXPECT_EQ(Calls(first), "S");
  EXPECT_EQ(Calls(second), "SF?F");
  EXPECT_EQ(Calls(third), "S");
  EXPECT_EQ(loaded.bytes, image);
  EXPECT_EQ(pageRequests.size(), 3u);
  EXPECT_TRUE(FirmwareClean());
}

TEST_F(FirmwareVolumeSourceTest, EveryFailedAllocationIsUnwound) {
  Volume().AddRawFile(kFile, Pattern(700));
  Volume().AddFile(kFile, {{EFI_SECTION_PE32, Pattern(900)}});
  const std::vector<uint8_t> path = PathBytes(kFileNode);
  for (uint64_t nth = 1;; ++nth) {
    SCOPED_TRACE(nth);
    fw.Allocations().FailNth(nth);
    Loaded loaded = Load(path);
    fw.Allocations().ClearFailures();
    ASSERT_TRUE(FirmwareClean());
    if (!EFI_ERROR(loaded.status)) break;
    ASSERT_LT(nth, 50u);
  }
}

}  // namespace
