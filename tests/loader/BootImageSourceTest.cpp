// The boot-image source and ParseBootImage: an Android boot image on a partition, found
// through a boot option with the same path; the kernel placed where the image asks and its
// appended device tree published; every field the image gives checked before use.
#include <gtest/gtest.h>

#include <uefi/guid/DeviceTree.h>

#include <memory>
#include <optional>

#include "loader/BdsBootImage.h"
#include "platform/host/boot/BootOptions.h"
#include "platform/host/boot/DeviceHandle.h"
#include "platform/host/boot/Disk.h"
#include "tests/lib/devicepath/DevicePathBytes.h"
#include "tests/loader/ImageLoadTestSupport.h"

namespace {

constexpr uint32_t kPageSize = 2048;
constexpr uint32_t kBlockSize = 512;
constexpr uint64_t kPartitionBlocks = 64;  // 32 KiB
// The start block 0x800 and the size 0x40 must agree with the partition MakeDisk adds. The offset
// range ends at 0x7FFF, the last byte of 64 * 512 = 32768.
const std::u16string kPath = u"VenHw(E7223039-5836-41E1-B542-D7EC736C5E59)/"
                             u"HD(1,GPT,0FC63DAF-8483-4772-8E79-3D69D8477DE4,0x800,0x40)/Offset(0x0,0x7FFF)";

// A version-0 boot image: header, then the kernel at PageSize, with the device tree's offset
// split over the kernel's bytes 300 and 304.
struct BootImage {
  uint32_t kernelSize = 12000;
  // Filled in by SetUp, since it depends on where the simulated memory starts.
  uint32_t kernelAddress = 0;
  uint32_t pageSize = kPageSize;
  // Together with offsetB this puts the tree 8100 bytes into the 12000-byte kernel. Bytes does not
  // write either offset: whoever fills the kernel also has to store them in it.
  uint32_t offsetA = 8000;
  uint32_t offsetB = 100;
  std::vector<uint8_t> kernel;

  // Builds the first total bytes of the image with everything unset left zero. The total must be
  // at least 40, because the header fields are written up to byte 39 without a check.
  std::vector<uint8_t> Bytes(size_t total) const {
    std::vector<uint8_t> out(total, 0);
    std::memcpy(out.data(), "ANDROID!", 8);
    // Header fields are stored little-endian whatever the byte order of the host.
    auto put = [&out](size_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(v >> (8 * i));
    };
    // Kernel size at byte 8, its load address at 12 and the page size at 36. The values are
    // written as given, so a test can make a header that contradicts the kernel bytes.
    put(8, kernelSize);
    put(12, kernelAddress);
    put(36, pageSize);
    // The kernel goes where the header says, as far as the buffer reaches.
    if (pageSize < total)
      std::memcpy(out.data() + pageSize, kernel.data(), std::min<size_t>(kernel.size(), total - pageSize));
    return out;
  }
};

class BootImageSourceTest : public ImageLoadTest {
 protected:
  void SetUp() override {
    ImageLoadTest::SetUp();
    // The header field has 32 bits, so the simulated memory must lie low enough for this address
    // to survive the cast; the tests compare the load address with the stored value.
    image.kernelAddress = uint32_t(fw.Pages().Base() + 0x4000000);
    image.kernel = Pattern(image.kernelSize, 7);
    // Stores the two offsets over the pattern, low byte first: 8000 is 0x1F40, so bytes 300 to 303
    // become 40 1F 00 00. The pattern must be in place before this, or it would overwrite them.
    for (int i = 0; i < 4; ++i) {
      image.kernel[300 + i] = uint8_t(image.offsetA >> (8 * i));
      image.kernel[304 + i] = uint8_t(image.offsetB >> (8 * i));
    }
    path = PathBytes(kPath);
  }
  void TearDown() override {
    // A null table removes the entry. A successful load publishes a pointer into the kernel's
    // pages, which must not outlive the test.
    gBS->InstallConfigurationTable(&gEfiDtbTableGuid, nullptr);
    // The disk was built on the controller's handle, so it goes first.
    disk.reset();
    controller.reset();
    ImageLoadTest::TearDown();
  }

  // The disk with the image on its first partition, and Boot0000 naming the path.
  void MakeDisk(const std::vector<uint8_t> &partitionBytes) {
    // 0x1000 blocks make a 2 MiB disk, and the partition starts in its middle, at 1 MiB.
    std::vector<uint8_t> bytes(0x1000 * kBlockSize, 0);
    std::copy(partitionBytes.begin(), partitionBytes.end(), bytes.begin() + 0x800 * kBlockSize);
    controller.emplace(PathBytes(u"VenHw(E7223039-5836-41E1-B542-D7EC736C5E59)"));
    disk = std::make_unique<host::Disk>(controller->Handle(), std::move(bytes), kBlockSize);
    host::Disk::Partition partition{.number = 1, .startLba = 0x800, .sizeLba = kPartitionBlocks};
    const EFI_GUID guid = {0x0fc63daf, 0x8483, 0x4772, {0x8e, 0x79, 0x3d, 0x69, 0xd8, 0x47, 0x7d, 0xe4}};
    // The signature is the GUID as it lies in memory and has to match the GUID in kPath, or the
    // path would name a different partition.
    std::memcpy(partition.signature.data(), &guid, 16);
    partitionHandle = disk->AddPartition(partition);
  }
  void RegisterPath(uint16_t number = 0) {
    ASSERT_EQ(host::SetBootOption(number, host::LoadOptionBytes(u"Android", path)), EFI_SUCCESS);
  }

  BootImage image;
  std::vector<uint8_t> path;
  std::optional<host::DeviceHandle> controller;
  std::unique_ptr<host::Disk> disk;
  EFI_HANDLE partitionHandle = nullptr;
};

TEST_F(BootImageSourceTest, TheKernelIsPlacedWhereTheImageAsksAndItsTreePublished) {
  MakeDisk(image.Bytes(kPartitionBlocks * kBlockSize));
  RegisterPath();
  Loaded loaded{};
  // The kernel's pages stay allocated until TakePages below, so the page and read records can be
  // checked while the load is still in place.
  loaded.status = ImageLoadFromDevicePath(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(path.data()),
                                          AllocateAnyPages, &loaded.address, &loaded.size);
  ASSERT_EQ(loaded.status, EFI_SUCCESS);
  EXPECT_EQ(loaded.address, image.kernelAddress);
  // The published pointer is the load address plus the sum of both offsets, 8000 + 100 = 8100
  // bytes into the placed kernel.
  EXPECT_EQ(fw.ConfigTables().Find(gEfiDtbTableGuid),
            reinterpret_cast<VOID *>(UINTN(image.kernelAddress + image.offsetA + image.offsetB)));
  // The whole partition was read in one go from its first block, and given back.
  ASSERT_EQ(disk->Reads().size(), 1u);
  EXPECT_EQ(disk->Reads()[0].handle, partitionHandle);
  EXPECT_EQ(disk->Reads()[0].lba, 0u);
  EXPECT_EQ(disk->Reads()[0].bytes, kPartitionBlocks * kBlockSize);
  EXPECT_EQ(disk->Reads()[0].mediaId, disk->MediaId());
  // The one allocation left is the kernel; the buffer the partition was read into is already
  // freed.
  EXPECT_EQ(fw.Pages().Outstanding().size(), 1u);
  TakePages(&loaded);
  EXPECT_EQ(loaded.bytes, image.kernel);
}

TEST_F(BootImageSourceTest, TheFirstMissingBootOptionEndsTheSearch) {
  MakeDisk(image.Bytes(kPartitionBlocks * kBlockSize));
  // Its path is just the first node of the wanted one, so a comparison that accepted a common
  // beginning would match it wrongly.
  const std::vector<uint8_t> other = host::LoadOptionBytes(u"Other", PathBytes(u"VenHw(E7223039-5836-41E1-B542-D7EC736C5E59)"));
  struct Case {
    const char *what;
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> options;
    EFI_STATUS status;
  };
  // Options are tried upwards from Boot0000, and the first one that is missing or broken ends the
  // search even if a later one matches. A missing option gives EFI_NOT_FOUND, while the three-byte
  // option gives EFI_BAD_BUFFER_SIZE.
  const Case cases[] = {
      {"none at all", {}, EFI_NOT_FOUND},
      {"a later one matches", {{0, other}, {1, other}, {2, host::LoadOptionBytes(u"Android", path)}}, EFI_SUCCESS},
      {"none matches", {{0, other}, {1, other}}, EFI_NOT_FOUND},
      {"a gap before the match", {{1, host::LoadOptionBytes(u"Android", path)}}, EFI_NOT_FOUND},
      {"a broken option first", {{0, {1, 2, 3}}, {1, host::LoadOptionBytes(u"Android", path)}}, EFI_BAD_BUFFER_SIZE},
      // The same bytes with a longer path list are another path.
      {"a longer path list", {{0, host::LoadOptionBytes(u"Android", [this] {
                                 auto longer = path;
                                 longer.push_back(0);
                                 return longer;
                               }())}},
       EFI_NOT_FOUND},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Removes what the previous row registered; a leftover Boot0000 would close the gap that one
    // of the rows depends on.
    for (uint16_t n = 0; n < 4; ++n) host::SetBootOption(n, {});
    for (const auto &[number, bytes] : c.options) ASSERT_EQ(host::SetBootOption(number, bytes), EFI_SUCCESS);
    Loaded loaded = Load(path);
    EXPECT_EQ(loaded.status, c.status);
    // The matching row publishes a tree, which has to go before the firmware is checked for
    // leftovers.
    gBS->InstallConfigurationTable(&gEfiDtbTableGuid, nullptr);
    EXPECT_TRUE(FirmwareClean());
  }
}

TEST_F(BootImageSourceTest, ABadImageOrDiskFailsWithNothingLeftAllocated) {
  struct Case {
    const char *what;
    std::function<void(BootImage &)> change;
    EFI_STATUS status;
  };
  // The first row changes nothing here; its magic is altered after the image is built, so it must
  // stay first. A kernel of 31744 bytes after the 2048-byte page ends at 33792, past the
  // partition's 32768. In the last row offsetB becomes 4000 and the sum 12000, the first offset
  // outside the kernel.
  const Case cases[] = {
      {"other magic", [](BootImage &) {}, EFI_INVALID_PARAMETER},
      {"no kernel", [](BootImage &i) { i.kernelSize = 0; }, EFI_NOT_FOUND},
      {"page size not a power of two", [](BootImage &i) { i.pageSize = 3000; }, EFI_INVALID_PARAMETER},
      {"kernel past the partition", [](BootImage &i) { i.kernelSize = 31 * 1024; }, EFI_BAD_BUFFER_SIZE},
      {"tree offset at the kernel's end", [](BootImage &i) { i.offsetB = i.kernelSize - i.offsetA; },
       EFI_INVALID_PARAMETER},
  };
  // The partition starts blank. Each row writes its image straight into the disk's bytes, so the
  // disk, the handle and the boot option serve all of them.
  MakeDisk({});
  RegisterPath();
  for (size_t k = 0; k < std::size(cases); ++k) {
    const Case &c = cases[k];
    SCOPED_TRACE(c.what);
    BootImage bad = image;
    c.change(bad);
    // At least 400 bytes, because the offsets are stored up to byte 307 even when the header
    // claims a kernel of size zero.
    bad.kernel = Pattern(std::max<uint32_t>(bad.kernelSize, 400), 7);
    for (int i = 0; i < 4; ++i) {
      bad.kernel[300 + i] = uint8_t(bad.offsetA >> (8 * i));
      bad.kernel[304 + i] = uint8_t(bad.offsetB >> (8 * i));
    }
    std::vector<uint8_t> bytes = bad.Bytes(kPartitionBlocks * kBlockSize);
    if (k == 0) bytes[7] = '?';
    std::copy(bytes.begin(), bytes.end(), disk->Image().begin() + 0x800 * kBlockSize);
    EXPECT_EQ(Load(path).status, c.status);
    EXPECT_EQ(fw.ConfigTables().Find(gEfiDtbTableGuid), nullptr);
    EXPECT_TRUE(FirmwareClean());
  }

  // A valid image goes back first, so the two failures that follow can only come from the disk and
  // the allocator.
  std::vector<uint8_t> good = image.Bytes(kPartitionBlocks * kBlockSize);
  std::copy(good.begin(), good.end(), disk->Image().begin() + 0x800 * kBlockSize);
  disk->FailNextRead(EFI_DEVICE_ERROR);
  EXPECT_EQ(Load(path).status, EFI_DEVICE_ERROR);
  EXPECT_TRUE(FirmwareClean());

  // The kernel's place is taken: the allocator's answer, nothing placed, no table.
  EFI_PHYSICAL_ADDRESS taken = image.kernelAddress;
  // One taken page at the kernel's address is enough to refuse the whole fixed request.
  // EFI_NOT_FOUND comes back, with no retry at another address.
  ASSERT_EQ(gBS->AllocatePages(AllocateAddress, EfiLoaderData, 1, &taken), EFI_SUCCESS);
  EXPECT_EQ(Load(path).status, EFI_NOT_FOUND);
  EXPECT_EQ(fw.ConfigTables().Find(gEfiDtbTableGuid), nullptr);
  gBS->FreePages(taken, 1);
}

// The partition's size comes from the path's hard-drive node: a size whose product with the
// block size does not fit, or that no memory can hold, gives EFI_BUFFER_TOO_SMALL; an offset
// node without a hard-drive node before it is refused.
TEST_F(BootImageSourceTest, ThePartitionSizeComesFromAWholeHardDriveNode) {
  MakeDisk(image.Bytes(kPartitionBlocks * kBlockSize));
  struct Case {
    const char *what;
    uint32_t number;
    uint64_t blocks;
  };
  // 0x0080000000000001 blocks of 512 bytes are 2^64 + 512, which would wrap to a harmless-looking
  // 512. The second size is 512 MiB: it multiplies without overflow but cannot be allocated.
  const Case cases[] = {
      {"overflowing size", 2, 0x0080000000000001ull},
      {"larger than memory", 3, 0x100000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    host::Disk::Partition partition{.number = c.number, .startLba = 0x800, .sizeLba = c.blocks};
    disk->AddPartition(partition);
    const dptest::Bytes offset = dptest::Node(MEDIA_DEVICE_PATH, MEDIA_SUBTYPE_RELATIVE_OFFSET_RANGE).U32(0).U64(0).U64(0x7FFF);
    // Assembled from nodes, so the hard-drive node is the one made for this partition and carries
    // its huge block count.
    const std::vector<uint8_t> huge = host::DevicePathAppendNode(
        host::DevicePathAppendNode(PathBytes(u"VenHw(E7223039-5836-41E1-B542-D7EC736C5E59)"),
                                   host::Disk::HardDriveNode(partition)),
        offset);
    ASSERT_EQ(host::SetBootOption(0, host::LoadOptionBytes(u"Huge", huge)), EFI_SUCCESS);
    EXPECT_EQ(Load(huge).status, EFI_BUFFER_TOO_SMALL);
    // The size is refused before anything is read from the disk.
    EXPECT_TRUE(disk->Reads().empty());
  }

  // Registered as a boot option too, so the search finds it and the refusal comes from the missing
  // hard-drive node.
  const std::vector<uint8_t> bare = PathBytes(u"VenHw(E7223039-5836-41E1-B542-D7EC736C5E59)/Offset(0x0,0x7FFF)");
  ASSERT_EQ(host::SetBootOption(0, host::LoadOptionBytes(u"Bare", bare)), EFI_SUCCESS);
  EXPECT_EQ(Load(bare).status, EFI_INVALID_PARAMETER);
  EXPECT_TRUE(FirmwareClean());
}

// ParseBootImage on its own, over buffers of exactly the size given.
TEST_F(BootImageSourceTest, ParseBootImageChecksEveryFieldAgainstWhatWasRead) {
  // Each call cleans up after itself, freeing the kernel's pages and removing the tree table, so
  // one call's kernel does not occupy the address the next one asks for.
  auto parse = [this](const BootImage &i, size_t total) {
    std::vector<uint8_t> bytes = i.Bytes(total);
    EFI_PHYSICAL_ADDRESS address = 0;
    UINTN size = 0;
    EFI_STATUS status = ParseBootImage(bytes.data(), bytes.size(), &address, &size);
    if (!EFI_ERROR(status)) {
      EXPECT_EQ(address, i.kernelAddress);
      EXPECT_EQ(size, i.kernelSize);
      gBS->FreePages(address, EFI_SIZE_TO_PAGES(size));
    }
    gBS->InstallConfigurationTable(&gEfiDtbTableGuid, nullptr);
    return status;
  };
  // 2048 + 12000 = 14048 bytes, the least that holds the whole kernel; one byte fewer must already
  // fail.
  const size_t whole = kPageSize + image.kernelSize;
  EXPECT_EQ(parse(image, whole), EFI_SUCCESS);
  EXPECT_EQ(parse(image, whole - 1), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(parse(image, 575), EFI_BAD_BUFFER_SIZE);
  // Six bytes cannot hold the eight-byte magic.
  EXPECT_EQ(ParseBootImage("ANDROI", 6, nullptr, nullptr), EFI_INVALID_PARAMETER);

  BootImage tiny = image;
  // The second offset takes bytes 304 to 307 and so needs a kernel of at least 308 bytes. The
  // buffer does reach that far, so the kernel's stated size has to be what refuses it.
  tiny.kernelSize = 307;
  EXPECT_EQ(parse(tiny, kPageSize + 400), EFI_BAD_BUFFER_SIZE);
  // None of these is a power of two. Zero needs care because it passes the usual test n & (n - 1)
  // == 0, and 0x80000001 has just its highest and lowest bits set.
  for (uint32_t pageSize : {0u, 6u, 0x80000001u}) {
    BootImage odd = image;
    odd.pageSize = pageSize;
    EXPECT_EQ(parse(odd, whole), EFI_INVALID_PARAMETER) << pageSize;
  }
  // A page size larger than everything read.
  BootImage large = image;
  // A power of two, so it passes the check above and fails on the amount read instead, hence the
  // different status.
  large.pageSize = 0x80000000u;
  EXPECT_EQ(parse(large, whole), EFI_BAD_BUFFER_SIZE);

  // A and B are added without wrapping at 32 bits.
  BootImage wrap = image;
  // Written straight into the kernel, since Bytes ignores offsetA and offsetB. A is 0xFFFFFFFF and
  // B is 2: a 32-bit sum would wrap to 1 and look valid, while the true sum 0x100000001 lies far
  // outside the kernel.
  for (int i = 0; i < 4; ++i) {
    wrap.kernel[300 + i] = 0xFF;
    wrap.kernel[304 + i] = uint8_t(2 >> (8 * i));
  }
  EXPECT_EQ(parse(wrap, whole), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(FirmwareClean());
}

}  // namespace
