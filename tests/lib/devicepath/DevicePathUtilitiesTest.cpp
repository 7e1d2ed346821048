/*
 * Checks the device path routines byte for byte against sequences built by hand with Node and
 * Path. Header accessors come first, then a table of valid and malformed paths for the size and
 * validity walk, and then the routines that return newly allocated paths. Those results go through
 * TakeBytes, which is given the expected length, and are compared with a complete expected path.
 * Malformed input and failed allocations are expected to give null. The tests share only the
 * constant nodes below.
 */
#include "lib/devicepath/DevicePathUtilities.h"

#include <gtest/gtest.h>

#include "lib/base/Memory.h"
#include "lib/devicepath/DevicePathNode.h"
#include "lib/devicepath/DevicePathToText.h"
#include "tests/lib/devicepath/DevicePathBytes.h"
#include "tests/support/FirmwareTest.h"

namespace {

using namespace dptest;

// Tests of allocating routines run on this fixture because it checks the pool when a test ends, so
// a result that is never released fails the test.
class DevicePathUtilitiesTest : public FirmwareTest {};

// These are bare nodes with no end node. Path adds the closing 4 bytes, so Path({kPci}) is 6 + 4 =
// 10 bytes.
const Bytes kPci = Node(1, 1).U8(0).U8(0x1f);        // 6 bytes
const Bytes kUsb = Node(3, 5).U8(2).U8(0);           // 6 bytes
const Bytes kFile = Node(4, 4).Utf16(u"\\a.efi");    // 4 + 14 bytes

TEST(DevicePathNodeTest, AccessorsReadTheHeaderByteByByte) {
  // An odd address: nothing may assume alignment.
  Bytes buffer(1, 0);
  // The length is 4 + 0x120 = 0x124, stored as 0x24, 0x01. Both bytes are nonzero, so an accessor
  // that ignored or swapped one would return a wrong length.
  const Bytes node = Node(4, 4).Fill(0x120, 0x41);
  buffer.insert(buffer.end(), node.begin(), node.end());
  const auto *n = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(buffer.data() + 1);
  EXPECT_EQ(DevicePathNodeType(n), 4);
  EXPECT_EQ(DevicePathNodeSubType(n), 4);
  EXPECT_EQ(DevicePathNodeLength(n), 0x124u);
  // Data starts after the 4-byte header, and the node itself starts at offset 1, hence 5.
  EXPECT_EQ(DevicePathNodeData(n), buffer.data() + 5);
  EXPECT_EQ(reinterpret_cast<const uint8_t *>(DevicePathNextNode(n)), buffer.data() + 1 + 0x124);

  EFI_DEVICE_PATH_PROTOCOL end;
  DevicePathSetEnd(&end);
  EXPECT_EQ(CompareMem(&end, &gDevicePathEnd, 4), 0);
  EXPECT_TRUE(DevicePathIsEnd(&end) && DevicePathIsEndEntire(&end) && !DevicePathIsEndInstance(&end));
  EXPECT_TRUE(DevicePathIsEndInstance(AsPath(kEndInstance)) && !DevicePathIsEndEntire(AsPath(kEndInstance)));
  EXPECT_FALSE(DevicePathIsEnd(AsPath(kPci)));

  // Two different bytes show the order: the low byte goes into Length[0].
  DevicePathNodeSetLength(&end, 0xfffe);
  EXPECT_EQ(end.Length[0], 0xfe);
  EXPECT_EQ(end.Length[1], 0xff);
}

struct ValidityCase {
  const char *name;
  Bytes path;
  // The number of bytes the walk may use; 0 sets no limit.
  UINTN maxSize;
  UINTN size;  // the expected DevicePathSize when maxSize is 0, 0 for invalid
};

// GoogleTest finds this overload by argument type and prints the case name instead of dumping the
// structure.
void PrintTo(const ValidityCase &c, std::ostream *os) { *os << c.name; }

class DevicePathValidityTest : public ::testing::TestWithParam<ValidityCase> {};

TEST_P(DevicePathValidityTest, ValidityAndSize) {
  const ValidityCase &c = GetParam();
  // An exact-size heap copy, so AddressSanitizer reports any read past the bytes given.
  const Bytes path = c.path;
  EXPECT_EQ(DevicePathIsValid(AsPath(path), c.maxSize), c.size != 0);
  // DevicePathSize takes no limit, so cases that depend on one are left out; NodeRunsPastMaxSize
  // would send it beyond the buffer.
  if (c.maxSize == 0) {
    EXPECT_EQ(DevicePathSize(AsPath(path)), c.size);
  }
}

// The size counts every node, end nodes included: MultiInstance is 6 + 4 + 6 + 4 = 20. Case names
// become part of the test names, so they must be unique and use only characters valid in an
// identifier.
INSTANTIATE_TEST_SUITE_P(
    Table, DevicePathValidityTest,
    ::testing::Values(
        ValidityCase{"EndNodeAlone", kEnd, 0, 4}, ValidityCase{"OneNode", Path({kPci}), 0, 10},
        ValidityCase{"MultiInstance", Path({kPci, kEndInstance, kUsb}), 0, 20},
        ValidityCase{"EndNodeLength5", {0x7f, 0xff, 0x05, 0x00, 0x00}, 0, 0},
        ValidityCase{"EndNodeLength3", {0x7f, 0xff, 0x03, 0x00}, 0, 0},
        ValidityCase{"NodeLength3", {0x01, 0x01, 0x03, 0x00, 0x7f, 0xff, 0x04, 0x00}, 0, 0},
        ValidityCase{"NodeLength0", {0x01, 0x01, 0x00, 0x00, 0x7f, 0xff, 0x04, 0x00}, 0, 0},
        ValidityCase{"MaxSizeExact", Path({kPci}), 10, 10}, ValidityCase{"MaxSizeOneShort", Path({kPci}), 9, 0},
        ValidityCase{"MaxSizeBelowEndNode", kEnd, 3, 0},
        // The node claims 0x100 bytes of a 10-byte buffer: the walk must stop before its end.
        ValidityCase{"NodeRunsPastMaxSize", {0x01, 0x01, 0x00, 0x01, 0x00, 0x00, 0x7f, 0xff, 0x04, 0x00}, 10, 0}),
    [](const ::testing::TestParamInfo<ValidityCase> &info) { return std::string(info.param.name); });

TEST(DevicePathValidityNullTest, NullPathIsInvalidWithSizeZero) {
  EXPECT_FALSE(DevicePathIsValid(nullptr, 0));
  EXPECT_EQ(DevicePathSize(nullptr), 0u);
}

TEST_F(DevicePathUtilitiesTest, CopyDuplicatesValidPathsOnly) {
  const Bytes path = Path({kPci, kEndInstance, kUsb});
  EXPECT_EQ(TakeBytes(DevicePathCopy(AsPath(path)), path.size()), path);
  EXPECT_EQ(DevicePathCopy(nullptr), nullptr);
  const Bytes badEnd = {0x7f, 0xff, 0x05, 0x00, 0x00};
  EXPECT_EQ(DevicePathCopy(AsPath(badEnd)), nullptr);
}

TEST_F(DevicePathUtilitiesTest, AppendJoinsPathsAndHandlesNulls) {
  const Bytes first = Path({kPci});
  const Bytes second = Path({kUsb, kFile});
  const Bytes joined = Path({kPci, kUsb, kFile});

  EFI_DEVICE_PATH_PROTOCOL *both = DevicePathAppend(AsPath(first), AsPath(second));
  // The first path loses its end node: 10 + 28 - 4 = 34. This is an ASSERT because the next line
  // reads 34 bytes from the result.
  ASSERT_EQ(DevicePathSize(both), first.size() + second.size() - 4);
  EXPECT_EQ(TakeBytes(both, joined.size()), joined);

  // Two null paths give a lone end node, not null, which keeps null free to mean failure.
  EFI_DEVICE_PATH_PROTOCOL *none = DevicePathAppend(nullptr, nullptr);
  EXPECT_EQ(DevicePathSize(none), 4u);
  EXPECT_EQ(TakeBytes(none, 4), kEnd);
  EXPECT_EQ(TakeBytes(DevicePathAppend(nullptr, AsPath(second)), second.size()), second);
  EXPECT_EQ(TakeBytes(DevicePathAppend(AsPath(first), nullptr), first.size()), first);
}

TEST_F(DevicePathUtilitiesTest, AppendRefusesInvalidPaths) {
  const Bytes good = Path({kPci});
  // The node's length of 2 is smaller than its own 4-byte header.
  const Bytes shortNode = {0x01, 0x01, 0x02, 0x00, 0x7f, 0xff, 0x04, 0x00};
  const Bytes badEnd = {0x7f, 0xff, 0x08, 0x00, 0, 0, 0, 0};
  for (const Bytes *bad : {&shortNode, &badEnd}) {
    EXPECT_EQ(DevicePathAppend(AsPath(*bad), AsPath(good)), nullptr);
    EXPECT_EQ(DevicePathAppend(AsPath(good), AsPath(*bad)), nullptr);
    EXPECT_EQ(DevicePathAppendNode(AsPath(*bad), AsPath(kUsb)), nullptr);
  }
}

TEST_F(DevicePathUtilitiesTest, AppendNodeAddsOneNodeAndAnEnd) {
  const Bytes path = Path({kPci});
  // kUsb has no end node after it, so its length field alone says how much to copy: 6 + 6 + 4 =
  // 16.
  EXPECT_EQ(TakeBytes(DevicePathAppendNode(AsPath(path), AsPath(kUsb)), 16), Path({kPci, kUsb}));
  EXPECT_EQ(TakeBytes(DevicePathAppendNode(nullptr, AsPath(kUsb)), 10), Path({kUsb}));
  EXPECT_EQ(TakeBytes(DevicePathAppendNode(AsPath(path), nullptr), 10), path);
  EXPECT_EQ(TakeBytes(DevicePathAppendNode(nullptr, nullptr), 4), kEnd);

  const Bytes tooShort = {0x03, 0x05, 0x03, 0x00};
  EXPECT_EQ(DevicePathAppendNode(AsPath(path), AsPath(tooShort)), nullptr);
}

TEST_F(DevicePathUtilitiesTest, NodeCreateSetsTheHeaderAndZeroesTheData) {
  // A length of 3 cannot hold the 4-byte header.
  EXPECT_EQ(DevicePathNodeCreate(1, 1, 3), nullptr);
  EXPECT_EQ(TakeBytes(DevicePathNodeCreate(3, 0x18, 7), 7), (Bytes{0x03, 0x18, 0x07, 0x00, 0, 0, 0}));
}

TEST_F(DevicePathUtilitiesTest, FromFileNameAppendsAFilePathNode) {
  const Bytes device = Path({kPci});
  EFI_DEVICE_PATH_PROTOCOL *path = DevicePathFromFileName(AsPath(device), u"\\a.efi");
  EXPECT_EQ(TakeBytes(path, 10 + kFile.size()), Path({kPci, kFile}));
  EXPECT_EQ(TakeBytes(DevicePathFromFileName(nullptr, u"\\a.efi"), 4 + kFile.size()), Path({kFile}));
  EXPECT_EQ(DevicePathFromFileName(AsPath(device), nullptr), nullptr);

  // The name and its terminator must fit in one node: 32764 characters do, one more does not.
  std::u16string name(32764, u'x');
  EFI_DEVICE_PATH_PROTOCOL *longest = DevicePathFromFileName(nullptr, name.c_str());
  ASSERT_NE(longest, nullptr);
  // 4 + 2 * (32764 + 1) = 65534, or 0xfffe. One more character makes 65536, which the 16-bit
  // length field cannot hold.
  EXPECT_EQ(DevicePathNodeLength(longest), 0xffffu - 1);
  PoolFree(longest);
  name.push_back(u'x');
  EXPECT_EQ(DevicePathFromFileName(nullptr, name.c_str()), nullptr);
}

TEST_F(DevicePathUtilitiesTest, InstanceNextWalksEachInstance) {
  const Bytes path = Path({kPci, kUsb, kEndInstance, kFile});
  const EFI_DEVICE_PATH_PROTOCOL *cursor = AsPath(path);
  UINTN size = 0;

  EFI_DEVICE_PATH_PROTOCOL *first = DevicePathInstanceNext(&cursor, &size);
  EXPECT_EQ(size, 16u);
  EXPECT_EQ(TakeBytes(first, size), Path({kPci, kUsb}));
  // The first instance takes 6 + 6 bytes and its separator 4, so the cursor lands on kFile at
  // offset 16. The copy has the same size, but closes with an end node for the entire path.
  EXPECT_EQ(reinterpret_cast<const uint8_t *>(cursor), path.data() + 16);

  EFI_DEVICE_PATH_PROTOCOL *second = DevicePathInstanceNext(&cursor, &size);
  EXPECT_EQ(size, 4 + kFile.size());
  EXPECT_EQ(TakeBytes(second, size), Path({kFile}));
  // A null cursor marks the last instance as taken; the call after it returns null with size 0.
  EXPECT_EQ(cursor, nullptr);

  EXPECT_EQ(DevicePathInstanceNext(&cursor, &size), nullptr);
  EXPECT_EQ(size, 0u);
}

TEST_F(DevicePathUtilitiesTest, InstanceNextStopsAtAnInvalidPath) {
  const Bytes path = {0x01, 0x01, 0x00, 0x00, 0x7f, 0xff, 0x04, 0x00};
  const EFI_DEVICE_PATH_PROTOCOL *cursor = AsPath(path);
  // A nonzero start value proves that the call itself writes the 0.
  UINTN size = 99;
  EXPECT_EQ(DevicePathInstanceNext(&cursor, &size), nullptr);
  EXPECT_EQ(cursor, nullptr);
  EXPECT_EQ(size, 0u);
}

// Every allocation a routine makes may fail; each must then return null and leave nothing
// allocated (the fixture checks the pool at the end).
TEST_F(DevicePathUtilitiesTest, AllocationFailuresReturnNullWithoutLeaks) {
  const Bytes path = Path({kPci, kEndInstance, kUsb});
  // The second round fails after one allocation has succeeded, so that first block must be
  // released on the way out.
  for (uint64_t nth = 1; nth <= 2; ++nth) {
    fw.Allocations().FailNth(nth);
    EFI_DEVICE_PATH_PROTOCOL *r = DevicePathFromFileName(AsPath(path), u"\\x");
    fw.Allocations().ClearFailures();
    EXPECT_EQ(r, nullptr) << "allocation " << nth;
  }
  fw.Allocations().FailNth(1);
  EXPECT_EQ(DevicePathAppend(AsPath(path), AsPath(path)), nullptr);
  fw.Allocations().FailNth(1);
  EXPECT_EQ(DevicePathCopy(AsPath(path)), nullptr);
  fw.Allocations().FailNth(1);
  const EFI_DEVICE_PATH_PROTOCOL *cursor = AsPath(path);
  EXPECT_EQ(DevicePathInstanceNext(&cursor, nullptr), nullptr);
  // Running out of memory leaves the cursor in place, unlike an invalid path, which sets it to
  // null. A caller can therefore tell the two apart and try again.
  EXPECT_EQ(cursor, AsPath(path));
  fw.Allocations().ClearFailures();
}

}  // namespace
