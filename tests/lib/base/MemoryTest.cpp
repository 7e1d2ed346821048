/*
 * Checks the memory primitives, the unaligned and byte-order accessors and the 64-bit arithmetic
 * helpers against fixed byte patterns, with memmove as the reference for overlapping copies.
 * Buffers are filled with distinct or known bytes, so a byte written in the wrong place shows up
 * in the comparison.
 */
#include "lib/base/Memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "lib/base/Math.h"

namespace {

// Every combination of overlap direction, distance and alignment against memmove.
TEST(Memory, CopyMemMatchesMemmoveForEveryOverlap) {
  // The lengths fall on and beside multiples of 8; the longest, 80 from offset 11, ends before
  // byte 91 and stays inside the 96-byte buffers.
  for (size_t length : {0u, 1u, 7u, 8u, 9u, 16u, 64u, 67u, 80u}) {
    for (size_t from = 0; from < 12; ++from) {
      for (size_t to = 0; to < 12; ++to) {
        std::vector<UINT8> expected(96), actual(96);
        std::iota(expected.begin(), expected.end(), 1);
        actual = expected;
        std::memmove(expected.data() + to, expected.data() + from, length);
        EXPECT_EQ(CopyMem(actual.data() + to, actual.data() + from, length), actual.data() + to);
        ASSERT_EQ(actual, expected) << "length " << length << " from " << from << " to " << to;
      }
    }
  }
}

TEST(Memory, CopyMemWithDestinationOneByteAboveSource) {
  UINT8 bytes[] = {1, 2, 3, 4, 5, 0};
  // A plain ascending byte copy would read back what it had just written and leave 1, 1, 1, 1, 1,
  // 1.
  CopyMem(bytes + 1, bytes, 5);
  EXPECT_EQ(std::vector<UINT8>(bytes, bytes + 6), (std::vector<UINT8>{1, 1, 2, 3, 4, 5}));
}

TEST(Memory, SetAndZero) {
  alignas(2) UINT8 bytes[8] = {};
  SetMem(bytes + 1, 3, 0xAB);
  EXPECT_EQ(std::vector<UINT8>(bytes, bytes + 8), (std::vector<UINT8>{0, 0xAB, 0xAB, 0xAB, 0, 0, 0, 0}));
  // The length counts bytes, so 8 stores four 16-bit values, the last at offset 6.
  SetMem16(bytes, 8, 0x1234);
  EXPECT_EQ(ReadUnaligned16(bytes + 6), 0x1234);
  ZeroMem(bytes, 8);
  EXPECT_EQ(CompareMem(bytes, "\0\0\0\0\0\0\0\0", 8), 0);
  EXPECT_EQ(SetMem(bytes, 0, 1), bytes);  // length 0 touches nothing
  EXPECT_EQ(bytes[0], 0);
}

TEST(Memory, CompareTakesBytesAsUnsigned) {
  const UINT8 a[] = {1, 0x80, 3};
  const UINT8 b[] = {1, 0x01, 3};
  // Unsigned bytes give 128 - 1 = 127; as signed chars the result would be negative.
  EXPECT_EQ(CompareMem(a, b, 3), 0x80 - 0x01);
  EXPECT_EQ(CompareMem(b, a, 3), 0x01 - 0x80);
  EXPECT_EQ(CompareMem(a, b, 1), 0);
  EXPECT_EQ(CompareMem(a, b, 0), 0);
  EXPECT_EQ(CompareMem(a, a, 3), 0);
}

TEST(Memory, ScanFindsFirstMatchOnly) {
  const UINT8 bytes[] = {5, 6, 7, 6};
  EXPECT_EQ(ScanMem8(bytes, 4, 6), bytes + 1);
  // Length 1 covers just the 5, so the 6 right behind it must not be found.
  EXPECT_EQ(ScanMem8(bytes, 1, 6), nullptr);
  EXPECT_EQ(ScanMem8(bytes, 0, 5), nullptr);
}

TEST(Memory, UnalignedAndByteOrderHelpers) {
  UINT8 bytes[11] = {};
  WriteUnaligned64(bytes + 1, 0x0807060504030201ull);
  EXPECT_EQ(bytes[1], 0x01);
  EXPECT_EQ(bytes[8], 0x08);
  EXPECT_EQ(ReadUnaligned64(bytes + 1), 0x0807060504030201ull);
  // Offsets 3 to 6 hold 03 04 05 06, which read little-endian give 0x06050403.
  EXPECT_EQ(ReadUnaligned32(bytes + 3), 0x06050403u);
  WriteBigEndian16(bytes + 9, 0x0800);
  EXPECT_EQ(bytes[9], 0x08);
  EXPECT_EQ(ReadBigEndian16(bytes + 9), 0x0800);
  WriteBigEndian32(bytes, 0xC0000201u);
  EXPECT_EQ(bytes[0], 0xC0);
  EXPECT_EQ(bytes[3], 0x01);
  EXPECT_EQ(SwapBytes32(0x11223344u), 0x44332211u);
  EXPECT_EQ(SwapBytes16(0xAABB), 0xBBAA);
}

TEST(Math, DivisionAndShifts) {
  UINT32 r32 = 0;
  UINT64 r64 = 0;
  EXPECT_EQ(DivU64x32Remainder(1000000007ull, 10, &r32), 100000000ull);
  EXPECT_EQ(r32, 7u);
  EXPECT_EQ(DivU64x32Remainder(5, 7, nullptr), 0u);
  // With 2^64 - 1 divided by 2^32, quotient and remainder are both 2^32 - 1, so neither may be cut
  // to fewer than 32 bits.
  EXPECT_EQ(DivU64x64Remainder(~0ull, 1ull << 32, &r64), 0xFFFFFFFFull);
  EXPECT_EQ(r64, 0xFFFFFFFFull);
  EXPECT_EQ(LShiftU64(1, 63), 1ull << 63);
  EXPECT_EQ(RShiftU64(1ull << 63, 63), 1u);
}

}  // namespace
