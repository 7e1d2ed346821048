// The wide Internet checksum against the plain 16-bit definition, and the buffer form across
// views at every parity of address and packet offset.
#include "net/lib/NetChecksum.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "lib/base/Memory.h"

namespace {

// RFC 1071 as written: 16-bit little-endian words, an odd last byte as a low byte, end-around
// carry. The accumulator is 64 bits wide so the reference is exact for any length we test.
UINT16 ReferenceSum(const UINT8 *bytes, size_t len) {
  UINT64 sum = 0;
  size_t i = 0;
  for (; i + 1 < len; i += 2) sum += UINT64(bytes[i]) | (UINT64(bytes[i + 1]) << 8);
  if (i < len) sum += bytes[i];
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return UINT16(sum);
}

enum class Fill { Random, AllOnes, AllZero, OnesWithOneZero };

std::vector<UINT8> MakeBytes(size_t len, Fill fill, unsigned seed) {
  std::vector<UINT8> bytes(len);
  std::mt19937 random(seed);
  for (size_t i = 0; i < len; ++i) {
    switch (fill) {
      case Fill::Random: bytes[i] = UINT8(random()); break;
      case Fill::AllOnes: bytes[i] = 0xFF; break;
      case Fill::AllZero: bytes[i] = 0; break;
      case Fill::OnesWithOneZero: bytes[i] = i == len / 2 ? 0 : 0xFF; break;
    }
  }
  return bytes;
}

// Storage whose Start(k) is k bytes past a 64-byte boundary, with guard room on both sides.
class AlignedArena {
 public:
  explicit AlignedArena(size_t len) : storage_(len + 256) {}
  UINT8 *Start(size_t misalignment) {
    const auto base = reinterpret_cast<uintptr_t>(storage_.data());
    return storage_.data() + ((64 - (base & 63)) & 63) + 64 + misalignment;
  }

 private:
  std::vector<UINT8> storage_;
};

TEST(InetSumBlock, KnownSums) {
  struct Case {
    const char *name;
    std::vector<UINT8> bytes;
    UINT16 sum;
  };
  const Case cases[] = {
      {"empty", {}, 0},
      {"one byte is a low byte", {0xAB}, 0x00AB},
      {"odd length: word 0x0201 plus 0x03", {0x01, 0x02, 0x03}, 0x0204},
      {"carry wraps around", {0xFF, 0xFF, 0x01, 0x00}, 0x0001},
      {"all ones stays 0xFFFF", {0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFF},
      {"zeros sum to zero", {0, 0, 0, 0, 0}, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(InetSumBlock(c.bytes.data(), UINT32(c.bytes.size())), c.sum) << c.name;
  }
}

// The sum stored unchanged is in network order: a header checksummed this way carries the
// bytes a peer computes, and the whole header then sums to 0xFFFF.
TEST(InetSumBlock, HeaderChecksumInNetworkOrderAndVerifies) {
  UINT8 header[20] = {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
                      0x00, 0x00, 0xC0, 0x00, 0x02, 0x01, 0xC0, 0x00, 0x02, 0xC7};
  WriteUnaligned16(header + 10, UINT16(~InetSumBlock(header, sizeof(header))));
  EXPECT_EQ(header[10], 0xB5);
  EXPECT_EQ(header[11], 0xB1);
  EXPECT_EQ(InetSumBlock(header, sizeof(header)), 0xFFFF);
}

// Every length 0..300 from every start alignment, for data that exercises the carries
// (random), the 0xFFFF/0 boundary of the fold (all ones, all zeros) and a near miss.
TEST(InetSumBlock, MatchesReferenceOnEveryLengthAndAlignment) {
  constexpr size_t kMaxLen = 300;
  AlignedArena arena(kMaxLen + 8);
  for (Fill fill : {Fill::Random, Fill::AllOnes, Fill::AllZero, Fill::OnesWithOneZero}) {
    for (size_t len = 0; len <= kMaxLen; ++len) {
      const std::vector<UINT8> bytes = MakeBytes(len, fill, unsigned(len));
      for (size_t align = 0; align < 8; ++align) {
        UINT8 *start = arena.Start(align);
        if (len != 0) std::memcpy(start, bytes.data(), len);
        ASSERT_EQ(InetSumBlock(start, UINT32(len)), ReferenceSum(bytes.data(), len))
            << "fill " << int(fill) << " length " << len << " alignment " << align;
      }
    }
  }
}

// Long blocks: many accumulator rounds, and far more carries than a 32-bit sum of 16-bit
// words could hold (2 MiB of 0xFF overflows one after 128 KiB).
TEST(InetSumBlock, MatchesReferenceOnLongBlocks) {
  for (size_t len : {size_t(1500), size_t(65535), size_t(65536 + 7), size_t(2) << 20}) {
    for (Fill fill : {Fill::Random, Fill::AllOnes, Fill::OnesWithOneZero}) {
      AlignedArena arena(len + 8);
      const std::vector<UINT8> bytes = MakeBytes(len, fill, 99);
      for (size_t align : {0, 1, 2, 5}) {
        UINT8 *start = arena.Start(align);
        std::memcpy(start, bytes.data(), len);
        ASSERT_EQ(InetSumBlock(start, UINT32(len)), ReferenceSum(bytes.data(), len))
            << "length " << len << " fill " << int(fill) << " alignment " << align;
      }
    }
  }
}

TEST(InetSumAdd, OnesComplementAddition) {
  struct Case {
    UINT16 a, b, sum;
  };
  const Case cases[] = {
      {0, 0, 0}, {0xFFFF, 0x0001, 0x0001}, {0xFFFF, 0xFFFF, 0xFFFF}, {0x8000, 0x8000, 0x0001},
      {0x1234, 0x4321, 0x5555}, {0xFFFF, 0, 0xFFFF},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(InetSumAdd(c.a, c.b), c.sum) << std::hex << c.a << " + " << c.b;
    EXPECT_EQ(InetSumAdd(c.b, c.a), c.sum) << std::hex << c.b << " + " << c.a;
  }
}

// A NET_BUFFER record over caller-placed views, without the pool: each view's bytes are
// copied to their own arena at a chosen address alignment, independent of the packet offset.
class ViewedPacket {
 public:
  struct Piece {
    size_t len;
    size_t align;
  };

  ViewedPacket(const std::vector<UINT8> &bytes, const std::vector<Piece> &pieces)
      : record_(sizeof(NET_BUFFER) + pieces.size() * sizeof(NET_BUFFER_BLOCK_OP) + 16) {
    nbuf_ = reinterpret_cast<NET_BUFFER *>(Align8(record_.data()));
    nbuf_->Signature = NET_BUF_SIGNATURE;
    nbuf_->RefCnt = 1;
    nbuf_->BlockOpNum = UINT32(pieces.size());
    size_t at = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
      arenas_.emplace_back(pieces[i].len + 8);
      UINT8 *head = arenas_.back().Start(pieces[i].align);
      if (pieces[i].len != 0) std::memcpy(head, bytes.data() + at, pieces[i].len);
      nbuf_->BlockOp[i] = {head, head + pieces[i].len, head, head + pieces[i].len, UINT32(pieces[i].len)};
      at += pieces[i].len;
    }
    nbuf_->TotalSize = UINT32(at);
  }
  const NET_BUFFER *Get() const { return nbuf_; }

 private:
  static UINT8 *Align8(UINT8 *p) { return p + ((8 - (reinterpret_cast<uintptr_t>(p) & 7)) & 7); }
  std::vector<UINT8> record_;
  std::vector<AlignedArena> arenas_;
  NET_BUFFER *nbuf_;
};

TEST(PktBufInetSum, SplitsOfFourBytesMatchOneBlock) {
  const std::vector<UINT8> bytes = {0x12, 0x34, 0x56, 0x78};
  const UINT16 whole = InetSumBlock(bytes.data(), 4);
  const std::vector<std::vector<ViewedPacket::Piece>> splits = {
      {{4, 0}}, {{1, 0}, {3, 0}}, {{3, 0}, {1, 0}}, {{1, 3}, {3, 1}}, {{0, 0}, {2, 1}, {0, 5}, {2, 0}},
  };
  for (const auto &split : splits) {
    ViewedPacket packet(bytes, split);
    EXPECT_EQ(PktBufInetSum(packet.Get()), whole) << "views " << split.size();
  }
}

// Every two-way cut of packets up to 40 bytes, with each view at each parity of address, and
// random many-view splits of longer packets with empty views between: always the sum of the
// concatenated bytes.
TEST(PktBufInetSum, MatchesReferenceAcrossViewOffsetsAndAddresses) {
  for (Fill fill : {Fill::Random, Fill::AllOnes}) {
    for (size_t len = 1; len <= 40; ++len) {
      const std::vector<UINT8> bytes = MakeBytes(len, fill, unsigned(len) * 7);
      const UINT16 expected = ReferenceSum(bytes.data(), len);
      for (size_t cut = 0; cut <= len; ++cut) {
        for (size_t a = 0; a < 4; ++a) {
          ViewedPacket packet(bytes, {{cut, a}, {len - cut, 3 - a}});
          ASSERT_EQ(PktBufInetSum(packet.Get()), expected) << "length " << len << " cut " << cut << " align " << a;
        }
      }
    }
  }

  std::mt19937 random(2024);
  for (int round = 0; round < 200; ++round) {
    const size_t len = 1 + random() % 3000;
    const std::vector<UINT8> bytes = MakeBytes(len, Fill::Random, unsigned(round));
    std::vector<ViewedPacket::Piece> pieces;
    for (size_t left = len; left > 0;) {
      const size_t piece = random() % 4 == 0 ? 0 : 1 + random() % (left < 200 ? left : 200);
      pieces.push_back({piece < left ? piece : left, size_t(random() % 8)});
      left -= pieces.back().len;
    }
    ViewedPacket packet(bytes, pieces);
    ASSERT_EQ(PktBufInetSum(packet.Get()), ReferenceSum(bytes.data(), len)) << "round " << round;
  }
}

}  // namespace
