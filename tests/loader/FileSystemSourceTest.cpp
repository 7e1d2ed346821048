// The file-system source through ImageLoadFromDevicePath: a partition handle carrying a simple
// file system over a host directory, the file named by the path's file-path node.
#include <gtest/gtest.h>

#include <memory>

#include "platform/host/boot/DeviceHandle.h"
#include "platform/host/boot/FileSystem.h"
#include "tests/lib/devicepath/DevicePathBytes.h"
#include "tests/loader/ImageLoadTestSupport.h"

namespace {

// Text of the partition's device path: a vendor hardware node, then a GPT hard-drive node. It ends
// without a separator, so a test names a file by appending "/" and the file's name, as in
// kPartition + u"/\\Image". SetUp builds the handle from this same text, so the front part of such
// a path equals the handle's own path.
const std::u16string kPartition =
    u"VenHw(E7223039-5836-41E1-B542-D7EC736C5E59)/HD(1,GPT,0FC63DAF-8483-4772-8E79-3D69D8477DE4,0x800,0x1000)";

// Publishes a file system over the host directory on a partition handle for each test, and gives
// the tests one check that a load, whether it succeeded or failed, has let go of that file system.
class FileSystemSourceTest : public ImageLoadTest {
 protected:
  void SetUp() override {
    ImageLoadTest::SetUp();
    partition = std::make_unique<host::DeviceHandle>(PathBytes(kPartition));
    fs = std::make_unique<host::FileSystem>(root, partition->Handle());
  }
  // Reverse of SetUp: the file system was built on the partition's handle, so it goes while that
  // handle still exists, and both go before the base fixture is torn down.
  void TearDown() override {
    fs.reset();
    partition.reset();
    ImageLoadTest::TearDown();
  }

  // Nothing of a load stays behind: no file open, the file system not held by the image. The
  // one record allowed is the one HandleProtocol leaves under the firmware, as it does on real
  // firmware.
  void ExpectReleased() {
    EXPECT_EQ(fs->OpenFiles(), 0u);
    const auto *record = fw.Handles().FindInterface(partition->Handle(), gEfiSimpleFileSystemProtocolGuid);
    ASSERT_NE(record, nullptr);
    // An empty list passes too. A record with any other agent, or with other attributes, is an
    // open that the load did not close.
    for (const auto &open : record->opens) {
      EXPECT_EQ(open.agent, fw.Handles().FirmwareHandle());
      EXPECT_EQ(open.attributes, EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL);
    }
  }

  std::unique_ptr<host::DeviceHandle> partition;
  std::unique_ptr<host::FileSystem> fs;
};

TEST_F(FileSystemSourceTest, LoadsTheWholeFileInBootServicesCodePages) {
  // 12411 bytes, which is three full pages and 123 bytes of a fourth: the reported size has to be
  // the file's length, not the 16384 bytes of the pages holding it.
  const std::vector<uint8_t> image = Pattern(3 * EFI_PAGE_SIZE + 123);
  WriteHostFile("boot/Image", image);

  // Names match without regard to case, as on FAT.
  Loaded loaded = Load(PathBytes(kPartition + u"/\\BOOT\\image"));
  ASSERT_EQ(loaded.status, EFI_SUCCESS);
  EXPECT_EQ(loaded.size, image.size());
  EXPECT_EQ(loaded.bytes, image);
  // The name reaches the file system spelled as in the path; matching it to "boot/Image" is the
  // file system's work.
  EXPECT_EQ(fs->OpenedNames(), (std::vector<std::u16string>{u"\\BOOT\\image"}));
  ExpectReleased();
}

TEST_F(FileSystemSourceTest, AFileSystemThatReadsInPiecesStillGivesTheWholeFile) {
  const std::vector<uint8_t> image = Pattern(10000, 3);
  WriteHostFile("Image", image);
  // With at most 999 bytes a read, 10000 bytes take at least eleven reads, the last one short (10
  // × 999 = 9990, then 10), so the loader has to go on from where each read ended.
  fs->SetReadLimit(999);
  Loaded loaded = Load(PathBytes(kPartition + u"/\\Image"));
  ASSERT_EQ(loaded.status, EFI_SUCCESS);
  EXPECT_EQ(loaded.bytes, image);
  ExpectReleased();
}

TEST_F(FileSystemSourceTest, EachFailureIsReturnedWithEverythingClosed) {
  WriteHostFile("Image", Pattern(5000));
  struct Case {
    const char *what;
    host::FileSystem::Operation op;
    EFI_STATUS injected;
    const char16_t *file;
    EFI_STATUS expected;
  };
  using Op = host::FileSystem::Operation;
  const Case cases[] = {
      {"volume cannot open", Op::OpenVolume, EFI_DEVICE_ERROR, u"\\Image", EFI_DEVICE_ERROR},
      {"file is missing", Op::Open, EFI_SUCCESS, u"\\Missing", EFI_NOT_FOUND},
      {"file cannot open", Op::Open, EFI_ACCESS_DENIED, u"\\Image", EFI_ACCESS_DENIED},
      {"information unreadable", Op::GetInfo, EFI_DEVICE_ERROR, u"\\Image", EFI_DEVICE_ERROR},
      {"data unreadable", Op::Read, EFI_VOLUME_CORRUPTED, u"\\Image", EFI_VOLUME_CORRUPTED},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // EFI_SUCCESS marks the case that needs no injection: the missing file fails by itself.
    if (c.injected != EFI_SUCCESS) fs->FailNext(c.op, c.injected);
    Loaded loaded = Load(PathBytes(kPartition + u"/" + c.file));
    EXPECT_EQ(loaded.status, c.expected);
    ExpectReleased();
    // A failed read gives its pages back.
    EXPECT_TRUE(fw.Pages().Outstanding().empty());
  }
}

TEST_F(FileSystemSourceTest, TheFileSystemHeldByAnotherDriverIsRefused) {
  WriteHostFile("Image", Pattern(100));
  EFI_HANDLE other = fw.CreateImageHandle();
  VOID *interface = nullptr;
  // An exclusive driver open by another agent makes the load end in EFI_ACCESS_DENIED. The close
  // below has to name the same agent and controller to match this open, and comes before the
  // agent's handle is unloaded.
  ASSERT_EQ(gBS->OpenProtocol(partition->Handle(), &gEfiSimpleFileSystemProtocolGuid, &interface, other,
                              partition->Handle(), EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE),
            EFI_SUCCESS);
  EXPECT_EQ(Load(PathBytes(kPartition + u"/\\Image")).status, EFI_ACCESS_DENIED);
  gBS->CloseProtocol(partition->Handle(), &gEfiSimpleFileSystemProtocolGuid, other, partition->Handle());
  fw.Images().Unload(other);
}

// The name is read only as far as the node reaches, whatever the node holds: one without a
// terminator, one at an odd address.
TEST_F(FileSystemSourceTest, TheFileNameStaysInsideItsNode) {
  const std::vector<uint8_t> image = Pattern(64);
  WriteHostFile("Image", image);
  std::vector<uint8_t> path = PathBytes(kPartition);
  // Drops the four-byte end node, which would otherwise end the path before the file node; a new
  // end node follows the name instead.
  path.resize(path.size() - 4);
  const dptest::Bytes node = dptest::Node(MEDIA_DEVICE_PATH, MEDIA_SUBTYPE_FILE_PATH).Utf16(u"\\Image", false);
  path.insert(path.end(), node.begin(), node.end());
  path.insert(path.end(), dptest::kEnd.begin(), dptest::kEnd.end());
  Loaded loaded = Load(path);
  ASSERT_EQ(loaded.status, EFI_SUCCESS);
  EXPECT_EQ(loaded.bytes, image);

  // One byte in front puts the path at an odd address. The nodes before the file node have even
  // lengths (20 and 42 bytes), so the 16-bit characters of the name are at odd addresses as well.
  std::vector<uint8_t> shifted(1, 0);
  shifted.insert(shifted.end(), path.begin(), path.end());
  EFI_PHYSICAL_ADDRESS address = 0;
  UINTN size = 0;
  ASSERT_EQ(ImageLoadFromDevicePath(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(shifted.data() + 1),
                                    AllocateAnyPages, &address, &size),
            EFI_SUCCESS);
  EXPECT_EQ(size, image.size());
  gBS->FreePages(address, EFI_SIZE_TO_PAGES(size));
}

TEST_F(FileSystemSourceTest, EveryFailedAllocationIsUnwound) {
  WriteHostFile("Image", Pattern(2 * EFI_PAGE_SIZE));
  const std::vector<uint8_t> path = PathBytes(kPartition + u"/\\Image");
  // Fails the first allocation, then the second, and so on, until a load succeeds because it makes
  // fewer than nth allocations. The bound of 50 stops a load that never succeeds.
  for (uint64_t nth = 1;; ++nth) {
    SCOPED_TRACE(nth);
    fw.Allocations().FailNth(nth);
    Loaded loaded = Load(path);
    // Cleared before the checks, so that a failure still pending cannot hit an allocation made
    // outside the load.
    fw.Allocations().ClearFailures();
    if (!EFI_ERROR(loaded.status)) break;
    EXPECT_EQ(loaded.status, EFI_OUT_OF_RESOURCES);
    ExpectReleased();
    ASSERT_TRUE(FirmwareClean());
    ASSERT_LT(nth, 50u);
  }
}

}  // namespace
