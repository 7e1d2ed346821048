// Packet buffer views and bytes: growing, reserving, slicing, wrapping, shrinking, copying out,
// finding and exporting, with the ranges that must be refused.
#include "net/lib/NetBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "lib/base/Pool.h"
#include "tests/net/lib/NetBufferFixture.h"

namespace {

using nettest::DataOf;
using nettest::Lender;
using nettest::NetBufferTest;
using nettest::ViewsConsistent;
using nettest::ViewSizes;
using nettest::Wrap;

using Bytes = std::vector<UINT8>;
using Sizes = std::vector<UINT32>;

// Takes the expected bytes straight from the lent storage. This works because fragments are laid
// out consecutively from its start, so a buffer offset equals a storage offset: (4, 20) gives the
// values 5 to 24. The range must lie inside the storage, as the iterators are not checked.
Bytes Range(const Lender &lender, size_t from, size_t len) {
  return Bytes(lender.bytes.begin() + from, lender.bytes.begin() + from + len);
}

// Growth at the tail returns where the new bytes begin, which is the old tail. After 20 of 100
// bytes, 81 is refused outright rather than cut down, and 80 fits exactly and starts at byte 20.
TEST_F(NetBufferTest, FreshBufferGrowsIntoTailRoomOnly) {
  NET_BUFFER *nbuf = PktBufCreate(100);
  ASSERT_NE(nbuf, nullptr);
  EXPECT_EQ(nbuf->Signature, NET_BUF_SIGNATURE);
  EXPECT_EQ(nbuf->TotalSize, 0u);
  EXPECT_EQ(nbuf->Vector->Len, 100u);
  UINT8 *start = nbuf->BlockOp[0].BlockStart;

  // Head and tail of a fresh buffer both sit at the start of the block, so not even one byte fits
  // in front.
  EXPECT_EQ(PktBufGrow(nbuf, 1, NET_BUF_HEAD), nullptr);
  EXPECT_EQ(PktBufGrow(nbuf, 20, NET_BUF_TAIL), start);
  EXPECT_EQ(nbuf->TotalSize, 20u);
  EXPECT_EQ(PktBufGrow(nbuf, 81, NET_BUF_TAIL), nullptr);
  EXPECT_EQ(PktBufGrow(nbuf, 80, NET_BUF_TAIL), start + 20);
  EXPECT_EQ(PktBufGrow(nbuf, 1, NET_BUF_TAIL), nullptr);
  EXPECT_EQ(nbuf->TotalSize, 100u);
  EXPECT_TRUE(ViewsConsistent(nbuf));
  PktBufRelease(nbuf);
}

TEST_F(NetBufferTest, ReservedHeadRoomTakesHeaderGrowth) {
  NET_BUFFER *nbuf = PktBufCreate(100);
  ASSERT_NE(nbuf, nullptr);
  UINT8 *start = nbuf->BlockOp[0].BlockStart;
  // Reserving moves the empty view's head and tail forward together, so the size stays 0 and the
  // first tail growth lands at byte 20.
  PktBufReserveHead(nbuf, 20);
  EXPECT_EQ(nbuf->TotalSize, 0u);

  EXPECT_EQ(PktBufGrow(nbuf, 30, NET_BUF_TAIL), start + 20);
  EXPECT_EQ(PktBufGrow(nbuf, 21, NET_BUF_HEAD), nullptr);
  EXPECT_EQ(nbuf->TotalSize, 30u);
  // Growth at the head returns the new head: 20 - 12 = 8. The next 8 bytes then reach the start of
  // the block and use up the room.
  EXPECT_EQ(PktBufGrow(nbuf, 12, NET_BUF_HEAD), start + 8);
  EXPECT_EQ(PktBufGrow(nbuf, 8, NET_BUF_HEAD), start);
  EXPECT_EQ(PktBufGrow(nbuf, 1, NET_BUF_HEAD), nullptr);
  EXPECT_EQ(nbuf->TotalSize, 50u);
  EXPECT_TRUE(ViewsConsistent(nbuf));
  PktBufRelease(nbuf);
}

// More head room than the storage holds would put Tail past BlockTail: nothing changes.
TEST_F(NetBufferTest, ReserveHeadBeyondStorageChangesNothing) {
  NET_BUFFER *nbuf = PktBufCreate(16);
  ASSERT_NE(nbuf, nullptr);
  // Reserving the full 16 bytes is still allowed and leaves the tail at the end of the block, so
  // the single byte asked for next is already too much.
  PktBufReserveHead(nbuf, 16);
  const NET_BUFFER_BLOCK_OP before = nbuf->BlockOp[0];
  PktBufReserveHead(nbuf, 1);
  EXPECT_EQ(nbuf->BlockOp[0].Head, before.Head);
  EXPECT_EQ(nbuf->BlockOp[0].Tail, before.Tail);
  EXPECT_TRUE(ViewsConsistent(nbuf));
  PktBufRelease(nbuf);
}

// Growing at an end whose view has no room uses the empty view next to it, and only that one.
TEST_F(NetBufferTest, GrowUsesTheEmptyNeighbourView) {
  UINT8 storage[40] = {};
  NET_BUFFER *nbuf = PktBufCreateShell(0, 3);
  ASSERT_NE(nbuf, nullptr);
  // View 0: empty with 10 bytes of head room; view 1: 10 data bytes, no room; view 2: empty
  // with 10 bytes of tail room.
  nbuf->BlockOp[0] = {storage, storage + 10, storage + 10, storage + 10, 0};
  // The three views cover bytes 0 to 9, 10 to 19 and 20 to 29 of one array, so the pointers
  // returned below show which view each growth used.
  PktBufSetView(nbuf, storage + 10, 10, 1);
  nbuf->BlockOp[2] = {storage + 20, storage + 30, storage + 20, storage + 20, 0};
  // The views were filled in by hand, so the total has to be set by hand too; later growth adds to
  // it and the consistency check compares it with the sum of the views.
  nbuf->TotalSize = 10;

  // Each neighbour has 10 bytes of room, so 11 fails at either end and leaves the total alone.
  EXPECT_EQ(PktBufGrow(nbuf, 11, NET_BUF_HEAD), nullptr);
  EXPECT_EQ(PktBufGrow(nbuf, 11, NET_BUF_TAIL), nullptr);
  EXPECT_EQ(nbuf->TotalSize, 10u);
  EXPECT_EQ(PktBufGrow(nbuf, 10, NET_BUF_HEAD), storage);
  // Once the empty view has taken 4 bytes it is an ordinary last view with 6 bytes of room left,
  // so the next growth continues in it at byte 24.
  EXPECT_EQ(PktBufGrow(nbuf, 4, NET_BUF_TAIL), storage + 20);
  EXPECT_EQ(PktBufGrow(nbuf, 6, NET_BUF_TAIL), storage + 24);
  EXPECT_EQ(ViewSizes(nbuf), (Sizes{10, 10, 10}));
  EXPECT_EQ(nbuf->TotalSize, 30u);
  EXPECT_TRUE(ViewsConsistent(nbuf));
  // A shell without storage of its own has no vector to release.
  PoolFree(nbuf);
}

// A buffer, the vector made with it and the storage of its own (head room) are one pool
// block, which lasts while a clone still holds the vector after the buffer is gone; released
// detached, it goes without the lender hearing of it.
TEST_F(NetBufferTest, ABufferItsVectorAndItsRoomAreOneBlockThatLastsAsLongAsTheVector) {
  for (const UINT32 headRoom : {0u, 20u}) {
    for (const bool detached : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "head room " << headRoom << (detached ? ", released detached" : ""));
      Lender lender(64);
      // The counters run on across the loop, so each check compares against a value saved just
      // before the step it measures.
      const uint64_t allocations = fw.Calls().allocatePool;
      NET_BUFFER *nbuf = Wrap(lender, {64}, headRoom);
      ASSERT_NE(nbuf, nullptr);
      EXPECT_EQ(fw.Calls().allocatePool - allocations, 1u);
      // The head room is turned into data before the share is made, so the share's views cover it
      // as well: 64 + 20 = 84 bytes in the head-room case.
      if (headRoom != 0) EXPECT_NE(PktBufGrow(nbuf, headRoom, NET_BUF_HEAD), nullptr) << "the head room is there";
      NET_BUFFER *share = PktBufShare(nbuf);
      ASSERT_NE(share, nullptr);

      const uint64_t frees = fw.Calls().freePool;
      PktBufRelease(nbuf);
      EXPECT_EQ(fw.Calls().freePool, frees) << "the vector still serves the clone";
      // The released buffer's reference to the vector is gone and only the clone's remains, so the
      // release below is the one that ends the vector.
      EXPECT_EQ(share->Vector->RefCnt, 1);
      EXPECT_EQ(DataOf(share).size(), 64u + headRoom);
      if (detached)
        PktBufReleaseDetached(share);
      else
        PktBufRelease(share);
      EXPECT_EQ(lender.released, detached ? 0 : 1);
      EXPECT_EQ(fw.Calls().freePool - frees, 2u) << "the clone's record, then the block";
    }
  }
  // A fresh buffer's storage is in its block too, all of it usable.
  const uint64_t allocations = fw.Calls().allocatePool;
  NET_BUFFER *fresh = PktBufCreate(100);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fw.Calls().allocatePool - allocations, 1u);
  // Growing by the full 100 and then writing each byte uses the storage itself, not only the
  // pointer arithmetic.
  UINT8 *bytes = PktBufGrow(fresh, 100, NET_BUF_TAIL);
  ASSERT_NE(bytes, nullptr);
  std::memset(bytes, 0xA5, 100);
  PktBufRelease(fresh);
}

struct SliceCase {
  const char *name;
  Sizes views;
  UINT32 offset, len, headRoom;
  Sizes expected;  // view sizes of the slice, the head-room view included
};

// Offset 4 and length 20 over {8, 8, 16} leave 4 bytes of the first view, all 8 of the second and
// 8 of the third. Head room adds one view of size 0 in front, which is why {0, 4, 8, 8} is
// expected for the same range.
TEST_F(NetBufferTest, SliceViewsTheRangeWithoutRoom) {
  const SliceCase cases[] = {
      {"three views", {8, 8, 16}, 4, 20, 0, {4, 8, 8}},
      {"two views", {8, 8, 16}, 10, 20, 0, {6, 14}},
      {"with head room", {8, 8, 16}, 4, 20, 20, {0, 4, 8, 8}},
      {"whole buffer", {8, 8, 16}, 0, 32, 0, {8, 8, 16}},
      {"last byte", {8, 8, 16}, 31, 1, 0, {1}},
      {"exactly one view", {8, 8, 16}, 8, 8, 0, {8}},
      {"straddles a boundary by one byte each", {8, 8, 16}, 7, 2, 0, {1, 1}},
      {"empty views inside are kept, outside skipped", {0, 8, 0, 0, 8, 0}, 4, 8, 0, {4, 0, 0, 4}},
      {"starts after empty views", {0, 0, 8}, 0, 8, 5, {0, 8}},
  };
  for (const SliceCase &c : cases) {
    SCOPED_TRACE(c.name);
    Lender lender(64);
    NET_BUFFER *nbuf = Wrap(lender, c.views);
    ASSERT_NE(nbuf, nullptr);
    const Bytes before = DataOf(nbuf);
    // Eight bytes take in the terminating zero, which the string comparison on the slice relies
    // on.
    std::memcpy(nbuf->ProtoScratch, "scratch", 8);

    NET_BUFFER *slice = PktBufSlice(nbuf, c.offset, c.len, c.headRoom);
    ASSERT_NE(slice, nullptr);
    EXPECT_EQ(ViewSizes(slice), c.expected);
    EXPECT_EQ(slice->TotalSize, c.len);
    EXPECT_TRUE(ViewsConsistent(slice));
    EXPECT_EQ(DataOf(slice), Range(lender, c.offset, c.len));
    EXPECT_STREQ(reinterpret_cast<const char *>(slice->ProtoScratch), "scratch");
    EXPECT_EQ(slice->Ip.Ip4, nullptr);

    // Data views lie in the lent storage and have neither head nor tail room.
    const UINT32 firstData = c.headRoom != 0 ? 1 : 0;
    // With head room, view 0 is the slice's own block and is checked separately below. Empty views
    // are passed over, so nothing is required of their pointers.
    for (UINT32 i = firstData; i < slice->BlockOpNum; ++i) {
      const NET_BUFFER_BLOCK_OP &v = slice->BlockOp[i];
      if (v.Size == 0) continue;
      EXPECT_TRUE(lender.OwnsRange(v.Head, v.Size)) << "view " << i;
      EXPECT_EQ(v.BlockStart, v.Head);
      EXPECT_EQ(v.BlockTail, v.Tail);
    }
    if (c.headRoom != 0) {
      EXPECT_FALSE(lender.Owns(slice->BlockOp[0].Head));
      EXPECT_EQ(UINTN(slice->BlockOp[0].Head - slice->BlockOp[0].BlockStart), c.headRoom);
    }
    // Slicing must leave the source's own views and bytes as they were.
    EXPECT_EQ(DataOf(nbuf), before);
    PktBufRelease(slice);
    PktBufRelease(nbuf);
    EXPECT_EQ(lender.released, 1);
  }
}

// The buffer holds 32 bytes. 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits, and 1 + 0xFFFFFFFF wraps
// to 0, so an end computed in 32 bits would look as if it lay inside the data.
TEST_F(NetBufferTest, SliceRefusesRangesOutsideTheData) {
  struct Case {
    const char *name;
    UINT32 offset, len;
  } const cases[] = {
      {"length 0", 0, 0},
      {"one byte past the end", 1, 32},
      {"starts at the end", 32, 1},
      {"offset plus length wraps", 0xFFFFFFF0u, 0x20},
      {"length wraps alone", 1, 0xFFFFFFFFu},
  };
  Lender lender(64);
  NET_BUFFER *nbuf = Wrap(lender, {8, 8, 16});
  ASSERT_NE(nbuf, nullptr);
  const size_t outstanding = Outstanding();
  for (const auto &c : cases) {
    // Each range is tried with and without head room, since a slice with head room also needs a
    // block of its own that a refusal must not leave behind.
    for (UINT32 headRoom : {0u, 20u}) {
      EXPECT_EQ(PktBufSlice(nbuf, c.offset, c.len, headRoom), nullptr) << c.name << ", head room " << headRoom;
    }
  }
  EXPECT_EQ(Outstanding(), outstanding);
  // A refused slice must not keep a reference to the vector, or the release below would not be the
  // last one.
  EXPECT_EQ(nbuf->Vector->RefCnt, 1);
  PktBufRelease(nbuf);
}

// A slice's head room takes a header without touching the storage it shares; its data views
// have no room, so neither end can spill into the sliced buffer's bytes.
TEST_F(NetBufferTest, SliceHeadRoomIsItsOwn) {
  Lender lender(64);
  // A copy from before the slice, so that a header written into shared storage would show as a
  // difference.
  const Bytes lent = lender.bytes;
  NET_BUFFER *nbuf = Wrap(lender, {8, 8, 16});
  ASSERT_NE(nbuf, nullptr);
  NET_BUFFER *slice = PktBufSlice(nbuf, 4, 20, 20);
  ASSERT_NE(slice, nullptr);

  // The lender has 64 bytes and the slice ends at byte 24, so there is memory behind its last
  // view. Growth must still fail, because those bytes belong to others.
  EXPECT_EQ(PktBufGrow(slice, 1, NET_BUF_TAIL), nullptr);
  EXPECT_EQ(PktBufGrow(slice, 21, NET_BUF_HEAD), nullptr);
  UINT8 *header = PktBufGrow(slice, 20, NET_BUF_HEAD);
  ASSERT_NE(header, nullptr);
  EXPECT_FALSE(lender.Owns(header));
  std::memset(header, 0xEE, 20);
  EXPECT_EQ(slice->TotalSize, 40u);
  EXPECT_EQ(PktBufGrow(slice, 1, NET_BUF_HEAD), nullptr);
  EXPECT_EQ(lender.bytes, lent);

  // The header bytes come first and the sliced range follows unchanged: 20 times 0xEE, then the
  // values 5 to 24.
  Bytes expected(20, 0xEE);
  const Bytes data = Range(lender, 4, 20);
  expected.insert(expected.end(), data.begin(), data.end());
  EXPECT_EQ(DataOf(slice), expected);
  PktBufRelease(slice);
  PktBufRelease(nbuf);
}

struct WrapCase {
  const char *name;
  Sizes frags;
  UINT32 headRoom, headLen;
  Sizes expected;      // view sizes
  UINT32 gathered;     // bytes copied into a fresh first block (0: none exists unless head room)
};

// A header is copied only if the first fragment is shorter than headLen. For {20, 100} and 60, the
// copy takes 20 + 40 bytes and the second fragment keeps 60. If there is less data than headLen,
// all of it is gathered: {20, 30} becomes one view of 50.
TEST_F(NetBufferTest, WrapGathersOnlyAHeaderThatIsNotContiguous) {
  const WrapCase cases[] = {
      {"one fragment holds the header", {1500}, 0, 60, {1500}, 0},
      {"first fragment long enough", {60, 100}, 0, 60, {60, 100}, 0},
      {"header spans two fragments", {20, 100}, 0, 60, {60, 60}, 60},
      {"header ends on a fragment boundary", {20, 40, 30}, 0, 60, {60, 30}, 60},
      {"empty fragments are consumed whole", {10, 0, 50, 5}, 0, 60, {60, 5}, 60},
      {"less data than the header", {20, 30}, 0, 60, {50}, 50},
      {"head room and gathered header", {20, 100}, 16, 60, {60, 60}, 60},
      {"head room only", {30, 40}, 60, 0, {0, 30, 40}, 0},
      {"empty fragment kept as a view", {30, 0, 40}, 0, 0, {30, 0, 40}, 0},
  };
  for (const WrapCase &c : cases) {
    SCOPED_TRACE(c.name);
    Lender lender(1600);
    const std::vector<NET_FRAG_DESC> frags = nettest::Fragments(lender, c.frags);
    // A second copy of the table, compared entry by entry after the wrap, since gathering a header
    // uses up fragments and must not do so in the caller's array.
    const std::vector<NET_FRAG_DESC> table = frags;
    UINT32 total = 0;
    for (UINT32 size : c.frags) total += size;

    NET_BUFFER *nbuf = PktBufWrapFragments(frags.data(), UINT32(frags.size()), c.headRoom, c.headLen,
                                           nettest::CountRelease, &lender);
    ASSERT_NE(nbuf, nullptr);
    EXPECT_EQ(ViewSizes(nbuf), c.expected);
    EXPECT_EQ(nbuf->TotalSize, total);
    // The vector's length includes the head room while TotalSize does not: {20, 100} with 16 bytes
    // of head room gives 136 and 120.
    EXPECT_EQ(nbuf->Vector->Len, total + c.headRoom);
    EXPECT_TRUE(ViewsConsistent(nbuf));
    EXPECT_EQ(DataOf(nbuf), Range(lender, 0, total));
    // Either reason alone gives the buffer a first block of its own. With both, the gathered bytes
    // lie in that same block behind the head room, so there is still only one extra view.
    const bool ownsFirst = c.gathered != 0 || c.headRoom != 0;
    EXPECT_EQ(nbuf->Vector->OwnFlags, ownsFirst ? VECTOR_OWNS_FIRST : 0u);
    for (UINT32 i = 0; i < nbuf->BlockOpNum; ++i) {
      const NET_BUFFER_BLOCK_OP &v = nbuf->BlockOp[i];
      if (i == 0 && ownsFirst) {
        EXPECT_FALSE(lender.Owns(v.BlockStart));
        EXPECT_EQ(UINTN(v.Head - v.BlockStart), c.headRoom);
        EXPECT_EQ(v.Size, c.gathered);
      } else if (v.Size != 0) {
        EXPECT_TRUE(lender.OwnsRange(v.Head, v.Size)) << "view " << i << " was copied";
      }
    }
    // The caller's table is as it was.
    for (size_t i = 0; i < table.size(); ++i) {
      EXPECT_EQ(frags[i].Bytes, table[i].Bytes);
      EXPECT_EQ(frags[i].Len, table[i].Len);
    }
    PktBufRelease(nbuf);
    EXPECT_EQ(lender.released, 1);
  }
}

// Besides an empty table and a null callback, two sums beyond 32 bits are refused: one from the
// fragment lengths alone, and one where 16 data bytes only overflow once the head room 0xFFFFFFF8
// is added.
TEST_F(NetBufferTest, WrapRefusesBadArguments) {
  Lender lender(64);
  const std::vector<NET_FRAG_DESC> frags = nettest::Fragments(lender, {8, 8});
  // Lengths whose sum leaves 32 bits; the bytes are never touched because the sum is checked first.
  const NET_FRAG_DESC huge[] = {{0xFFFFFFF0u, lender.bytes.data()}, {0x20, lender.bytes.data()}};
  const size_t outstanding = Outstanding();
  EXPECT_EQ(PktBufWrapFragments(frags.data(), 0, 0, 0, nettest::CountRelease, &lender), nullptr);
  EXPECT_EQ(PktBufWrapFragments(frags.data(), 2, 0, 0, nullptr, &lender), nullptr);
  EXPECT_EQ(PktBufWrapFragments(huge, 2, 0, 60, nettest::CountRelease, &lender), nullptr);
  EXPECT_EQ(PktBufWrapFragments(frags.data(), 2, 0xFFFFFFF8u, 0, nettest::CountRelease, &lender), nullptr);
  EXPECT_EQ(Outstanding(), outstanding);
  // A refused wrap never took the storage over, so the callback must not run and the lender keeps
  // it.
  EXPECT_EQ(lender.released, 0);
}

struct ShrinkCase {
  const char *name;
  UINT32 len;
  BOOLEAN atHead;
  UINT32 removed;
  Sizes expected;
};

// Taking 30 from the head of {8, 0, 8, 16} uses up 8 + 0 + 8 and then 14 of the last view, leaving
// 2. From the tail it uses up 16 + 8 and then 6 of the first. Emptied views stay in the array with
// size 0, and a length above 32 is clipped to 32.
TEST_F(NetBufferTest, ShrinkEmptiesWholeViewsThenCutsOne) {
  const ShrinkCase cases[] = {
      {"30 from the head", 30, NET_BUF_HEAD, 30, {0, 0, 0, 2}},
      {"30 from the tail", 30, NET_BUF_TAIL, 30, {2, 0, 0, 0}},
      {"exactly the first view", 8, NET_BUF_HEAD, 8, {0, 0, 8, 16}},
      {"more than there is", 40, NET_BUF_HEAD, 32, {0, 0, 0, 0}},
      {"more than there is, from the tail", 0xFFFFFFFFu, NET_BUF_TAIL, 32, {0, 0, 0, 0}},
      {"nothing", 0, NET_BUF_TAIL, 0, {8, 0, 8, 16}},
  };
  for (const ShrinkCase &c : cases) {
    SCOPED_TRACE(c.name);
    Lender lender(64);
    NET_BUFFER *nbuf = Wrap(lender, {8, 0, 8, 16});
    ASSERT_NE(nbuf, nullptr);
    EXPECT_EQ(PktBufShrink(nbuf, c.len, c.atHead), c.removed);
    EXPECT_EQ(ViewSizes(nbuf), c.expected);
    EXPECT_TRUE(ViewsConsistent(nbuf));
    // After a cut at the head the remaining data starts at the removed count; after a cut at the
    // tail it still starts at 0.
    EXPECT_EQ(DataOf(nbuf), Range(lender, c.atHead ? c.removed : 0, 32 - c.removed));
    PktBufRelease(nbuf);
  }
}

// The buffer has 10 bytes of room but no data, and only data can be removed.
TEST_F(NetBufferTest, ShrinkOfAnEmptyBufferRemovesNothing) {
  NET_BUFFER *nbuf = PktBufCreate(10);
  ASSERT_NE(nbuf, nullptr);
  EXPECT_EQ(PktBufShrink(nbuf, 5, NET_BUF_HEAD), 0u);
  EXPECT_EQ(PktBufShrink(nbuf, 5, NET_BUF_TAIL), 0u);
  EXPECT_TRUE(ViewsConsistent(nbuf));
  PktBufRelease(nbuf);
}

// The count returned is the part of the range that has data: offset 31 with length 5 gives 1 byte,
// and offset 10 with the largest length gives 22. A start at or past the end gives 0.
TEST_F(NetBufferTest, CopyOutClipsToTheData) {
  struct Case {
    UINT32 offset, len, copied;
  } const cases[] = {
      {0, 32, 32}, {4, 20, 20}, {8, 8, 8}, {31, 5, 1}, {10, 0xFFFFFFFFu, 22}, {32, 1, 0}, {0, 0, 0}, {0xFFFFFFFFu, 4, 0},
  };
  Lender lender(64);
  NET_BUFFER *nbuf = Wrap(lender, {0, 8, 0, 8, 16});
  ASSERT_NE(nbuf, nullptr);
  for (const Case &c : cases) {
    // At 40 bytes there is always one behind the copied part, even after a full copy of 32. The
    // data values are 1 to 32, so the filler 0xCC cannot be mistaken for them.
    Bytes out(40, 0xCC);
    ASSERT_EQ(PktBufCopyOut(nbuf, c.offset, c.len, out.data()), c.copied) << c.offset << "+" << c.len;
    // Skipped when nothing was copied, because an offset such as 0xFFFFFFFF would put the expected
    // range outside the lent storage.
    if (c.copied != 0) {
      EXPECT_EQ(Bytes(out.begin(), out.begin() + c.copied), Range(lender, c.offset, c.copied));
    }
    EXPECT_EQ(out[c.copied], 0xCC) << "wrote past the copied bytes";
  }
  PktBufRelease(nbuf);
}

// An offset on a boundary belongs to the next view that has data: byte 8 is found in view 3,
// neither at the end of view 1 nor in the empty view 2.
TEST_F(NetBufferTest, ByteAtFindsTheViewAndRefusesThePastEnd) {
  Lender lender(64);
  NET_BUFFER *nbuf = Wrap(lender, {0, 8, 0, 8, 16});
  ASSERT_NE(nbuf, nullptr);
  const struct {
    UINT32 offset, index;
  } cases[] = {{0, 1}, {7, 1}, {8, 3}, {15, 3}, {16, 4}, {31, 4}};
  for (const auto &c : cases) {
    UINT32 index = 99;
    EXPECT_EQ(PktBufByteAt(nbuf, c.offset, &index), lender.bytes.data() + c.offset) << c.offset;
    EXPECT_EQ(index, c.index) << c.offset;
  }
  // The index is optional, so a caller that only needs the address passes null.
  EXPECT_EQ(PktBufByteAt(nbuf, 5, nullptr), lender.bytes.data() + 5);
  UINT32 index = 99;
  EXPECT_EQ(PktBufByteAt(nbuf, 32, &index), nullptr);
  EXPECT_EQ(PktBufByteAt(nbuf, 0xFFFFFFFFu, &index), nullptr);
  // A failed lookup leaves the caller's index as it was, so only the returned pointer tells
  // whether it is valid.
  EXPECT_EQ(index, 99u);
  PktBufRelease(nbuf);
}

TEST_F(NetBufferTest, ExportSkipsEmptyViewsAndRefusesASmallTable) {
  Lender lender(64);
  NET_BUFFER *nbuf = Wrap(lender, {0, 20, 0, 40});
  ASSERT_NE(nbuf, nullptr);

  // The length 7 marks entries that were not written, since none of the buffer's views has that
  // size.
  NET_FRAG_DESC table[3] = {{7, nullptr}, {7, nullptr}, {7, nullptr}};
  // The count goes in as the table's capacity and comes out as the number of entries used. Two
  // views have data, so a capacity of 1 is refused before the table or the count changes.
  UINT32 count = 1;
  EXPECT_EQ(PktBufExportFragments(nbuf, table, &count), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(table[0].Len, 7u);

  count = 3;
  ASSERT_EQ(PktBufExportFragments(nbuf, table, &count), EFI_SUCCESS);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(table[0].Len, 20u);
  EXPECT_EQ(table[0].Bytes, lender.bytes.data());
  EXPECT_EQ(table[1].Len, 40u);
  EXPECT_EQ(table[1].Bytes, lender.bytes.data() + 20);
  EXPECT_EQ(table[2].Len, 7u);
  PktBufRelease(nbuf);
}

TEST_F(NetBufferTest, ShareHasItsOwnViewsOverTheSameStorage) {
  Lender lender(64);
  NET_BUFFER *nbuf = Wrap(lender, {8, 8, 16});
  ASSERT_NE(nbuf, nullptr);
  nbuf->TransportHeader = lender.bytes.data() + 8;
  // Three different header pointers, so that a copy of the wrong one shows; the IPv4 driver's
  // per-child clones rely on Ip.
  nbuf->Ip.Ip4 = reinterpret_cast<IP4_HEADER *>(lender.bytes.data() + 4);
  nbuf->DatagramHeader = lender.bytes.data() + 12;
  // A byte far into the scratch area, so that copying only its beginning would be noticed.
  nbuf->ProtoScratch[63] = 0x5A;

  NET_BUFFER *share = PktBufShare(nbuf);
  ASSERT_NE(share, nullptr);
  EXPECT_EQ(share->RefCnt, 1);
  EXPECT_EQ(share->Vector, nbuf->Vector);
  EXPECT_EQ(nbuf->Vector->RefCnt, 2);
  EXPECT_EQ(share->TransportHeader, nbuf->TransportHeader);
  EXPECT_EQ(share->Ip.Ip4, nbuf->Ip.Ip4);
  EXPECT_EQ(share->DatagramHeader, nbuf->DatagramHeader);
  EXPECT_EQ(share->ProtoScratch[63], 0x5A);
  for (UINT32 i = 0; i < 3; ++i) EXPECT_EQ(share->BlockOp[i].Head, nbuf->BlockOp[i].Head);

  // This empties the share's first view and takes 2 bytes from its second. The original keeps its
  // sizes, which shows that only storage is shared and not the views.
  EXPECT_EQ(PktBufShrink(share, 10, NET_BUF_HEAD), 10u);
  EXPECT_EQ(nbuf->TotalSize, 32u);
  EXPECT_EQ(ViewSizes(nbuf), (Sizes{8, 8, 16}));
  PktBufRelease(nbuf);
  EXPECT_EQ(lender.released, 0);
  PktBufRelease(share);
  EXPECT_EQ(lender.released, 1);
}

TEST_F(NetBufferTest, DeepCopyGathersDataAfterHeadRoom) {
  Lender lender(64);
  NET_BUFFER *nbuf = Wrap(lender, {8, 0, 8, 16});
  ASSERT_NE(nbuf, nullptr);
  nbuf->ProtoScratch[0] = 0x42;
  // The pointer refers to the lent storage, which the copy does not use. The copy must therefore
  // come back with null here instead of a pointer into memory it does not keep alive.
  nbuf->TransportHeader = lender.bytes.data();

  NET_BUFFER *copy = PktBufDeepCopy(nbuf, nullptr, 10);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->BlockOpNum, 1u);
  EXPECT_EQ(DataOf(copy), DataOf(nbuf));
  EXPECT_FALSE(lender.Owns(copy->BlockOp[0].Head));
  EXPECT_EQ(copy->ProtoScratch[0], 0x42);
  EXPECT_EQ(copy->TransportHeader, nullptr);
  // The head room is exactly the 10 bytes asked for: 11 is refused and 10 fits.
  EXPECT_EQ(PktBufGrow(copy, 11, NET_BUF_HEAD), nullptr);
  EXPECT_NE(PktBufGrow(copy, 10, NET_BUF_HEAD), nullptr);
  PktBufRelease(copy);

  // Into a caller's fresh buffer, which must hold head room and data.
  NET_BUFFER *small = PktBufCreate(41);
  NET_BUFFER *exact = PktBufCreate(42);
  ASSERT_NE(small, nullptr);
  ASSERT_NE(exact, nullptr);
  EXPECT_EQ(PktBufDeepCopy(nbuf, small, 10), nullptr);
  // The refusal comes before the target is changed: it has no data, and no head room has been
  // reserved in it.
  EXPECT_EQ(small->TotalSize, 0u);
  EXPECT_EQ(small->BlockOp[0].Head, small->BlockOp[0].BlockStart);
  // On success the caller's own buffer is returned, so this is the same buffer as exact and is
  // released only once.
  EXPECT_EQ(PktBufDeepCopy(nbuf, exact, 10), exact);
  EXPECT_EQ(DataOf(exact), DataOf(nbuf));
  EXPECT_EQ(exact->BlockOp[0].Head, exact->BlockOp[0].BlockStart + 10);

  // Head room that cannot be counted with the data.
  EXPECT_EQ(PktBufDeepCopy(nbuf, nullptr, 0xFFFFFFF0u), nullptr);
  PktBufRelease(small);
  PktBufRelease(exact);
  PktBufRelease(nbuf);
}

// A copy without data is allowed, unlike a join without data: it is an empty buffer whose 4 bytes
// of head room can still take a header.
TEST_F(NetBufferTest, DeepCopyOfAnEmptyBuffer) {
  NET_BUFFER *empty = PktBufCreate(8);
  ASSERT_NE(empty, nullptr);
  NET_BUFFER *copy = PktBufDeepCopy(empty, nullptr, 4);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->TotalSize, 0u);
  EXPECT_NE(PktBufGrow(copy, 4, NET_BUF_HEAD), nullptr);
  PktBufRelease(copy);
  PktBufRelease(empty);
}

}  // namespace
