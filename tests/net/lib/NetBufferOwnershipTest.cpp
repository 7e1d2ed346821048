// Who owns what: lent storage comes back exactly once whatever order the views die in,
// slices, shares, wraps and joins copy no payload, and every constructor that runs out of
// memory returns null with nothing left allocated.
#include "net/lib/NetBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "lib/base/Pool.h"
#include "tests/net/lib/NetBufferFixture.h"

namespace {

using nettest::DataOf;
using nettest::Lender;
using nettest::NetBufferTest;
using nettest::ViewSizes;
using nettest::Wrap;

using Bytes = std::vector<UINT8>;
using Sizes = std::vector<UINT32>;

// Every release order of a wrapped buffer and everything derived from it: a share, slices
// with and without head room, and a slice of a slice. The storage comes back once, after
// the last one.
TEST_F(NetBufferTest, LentStorageComesBackOnceAfterTheLastView) {
  constexpr int kBuffers = 5;
  std::vector<int> order(kBuffers);
  // The starting order has to be sorted. next_permutation returns false once it wraps back to
  // sorted order, so a start elsewhere would skip orders and the final count would miss 5! = 120.
  std::iota(order.begin(), order.end(), 0);
  int orders = 0;
  do {
    Lender lender(64);
    NET_BUFFER *nbufs[kBuffers] = {};
    nbufs[0] = Wrap(lender, {8, 8, 16});
    ASSERT_NE(nbufs[0], nullptr);
    nbufs[1] = PktBufShare(nbufs[0]);
    nbufs[2] = PktBufSlice(nbufs[0], 4, 20, 0);
    nbufs[3] = PktBufSlice(nbufs[0], 4, 20, 20);
    // Checked ahead of the loop below because the next line slices this buffer.
    ASSERT_NE(nbufs[3], nullptr);
    // The offset counts within the outer slice, whose data is lent bytes 4 to 23. Offset 2 and
    // length 10 therefore name lent bytes 6 to 15, which cross from the first wrapped fragment
    // into the second.
    nbufs[4] = PktBufSlice(nbufs[3], 2, 10, 8);
    for (NET_BUFFER *nbuf : nbufs) ASSERT_NE(nbuf, nullptr);

    std::string trace;
    for (int step = 0; step < kBuffers; ++step) {
      // Checked before each release, the fifth included, so the callback can run only inside the
      // release of whichever buffer comes last in this order.
      ASSERT_EQ(lender.released, 0) << "released early, order" << trace;
      trace += " " + std::to_string(order[step]);
      PktBufRelease(nbufs[order[step]]);
    }
    ASSERT_EQ(lender.released, 1) << "order" << trace;
    ASSERT_TRUE(FirmwareClean()) << "order" << trace;
    ++orders;
  } while (std::next_permutation(order.begin(), order.end()));
  EXPECT_EQ(orders, 120);
}

TEST_F(NetBufferTest, ExtraReferencesDelayTheRelease) {
  Lender lender(64);
  NET_BUFFER *nbuf = Wrap(lender, {32});
  ASSERT_NE(nbuf, nullptr);
  // The test takes the second reference by hand. The first release then only lowers the count, so
  // the signature can still be read through the pointer; after the second release the buffer must
  // not be touched.
  ++nbuf->RefCnt;
  PktBufRelease(nbuf);
  EXPECT_EQ(lender.released, 0);
  EXPECT_EQ(nbuf->Signature, NET_BUF_SIGNATURE);
  PktBufRelease(nbuf);
  EXPECT_EQ(lender.released, 1);
}

// A detached release never hands the storage back itself; a normal release of the vector's
// last reference still does.
TEST_F(NetBufferTest, DetachedReleaseLeavesLentStorageToItsOwner) {
  struct Case {
    const char *name;
    UINT32 headRoom;
    bool detachedLast;
    // How often the lender's callback has run once every holder is gone: 1 only where the final
    // release is a normal one.
    int released;
  } const cases[] = {
      {"alone, own first block", 60, true, 0},
      {"alone, fragments only", 0, true, 0},
      {"share released normally after", 60, false, 1},
      {"share released detached after", 60, true, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Lender lender(64);
    NET_BUFFER *nbuf = Wrap(lender, {8, 24}, c.headRoom);
    ASSERT_NE(nbuf, nullptr);
    // The case name picks the branch: a name starting with "alone" gets no share. Renaming a case
    // can therefore change what it runs.
    if (std::string(c.name).rfind("alone", 0) == 0) {
      PktBufReleaseDetached(nbuf);
    } else {
      NET_BUFFER *share = PktBufShare(nbuf);
      ASSERT_NE(share, nullptr);
      PktBufReleaseDetached(nbuf);
      // The share still holds the vector here, so this zero must hold whichever way the share is
      // released next.
      EXPECT_EQ(lender.released, 0);
      if (c.detachedLast) {
        PktBufReleaseDetached(share);
      } else {
        PktBufRelease(share);
      }
    }
    EXPECT_EQ(lender.released, c.released);
    EXPECT_TRUE(FirmwareClean());
  }
}

// The reassembly pattern: buffers joined into one whose release callback releases them.
struct JoinedList {
  // The callback receives a pointer to this struct, so it must outlive the joined buffer and each
  // share or slice made from it.
  LIST_LINK head;
  int released = 0;
};

// The link is a field of the buffer it belongs to, so it is unlinked before the buffer is
// released; afterwards that memory may be gone. The loop takes the first link afresh each time
// instead of stepping from a released one.
VOID EFIAPI ReleaseJoined(VOID *Arg) {
  auto *list = static_cast<JoinedList *>(Arg);
  ++list->released;
  while (!IsListEmpty(&list->head)) {
    LIST_LINK *link = ListFirst(&list->head);
    ListRemove(link);
    PktBufRelease(RECORD_FROM(link, NET_BUFFER, ListLink, NET_BUF_SIGNATURE));
  }
}

// The sources hold 20, 12 and 30 data bytes plus two empty views, which the join drops. With a
// header length of 40 the first block gathers 20 + 12 + 8 bytes, and the remaining 22 of the
// second source stay a view into its storage.
TEST_F(NetBufferTest, JoinViewsEveryBufferInPlace) {
  struct Case {
    const char *name;
    UINT32 headRoom, headLen;
    Sizes expected;
    UINT32 gathered;  // bytes copied into the joined buffer's own first block
  } const cases[] = {
      {"plain join", 0, 0, {20, 12, 30}, 0},
      {"header gathered across buffers", 0, 40, {40, 22}, 40},
      {"head room for a header", 14, 0, {0, 20, 12, 30}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The lenders start at 1 and 101, so their byte values do not overlap and joining the sources
    // in the wrong order would show in the data comparison.
    Lender a(64, 1), b(64, 101);
    JoinedList list;
    ListInitHead(&list.head);
    NET_BUFFER *first = Wrap(a, {0, 20, 0, 12});
    NET_BUFFER *second = Wrap(b, {30});
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ListInsertTail(&list.head, &first->ListLink);
    ListInsertTail(&list.head, &second->ListLink);
    // The expected bytes are read from the sources before the join, so the comparison does not
    // depend on what the join does to them.
    Bytes expected = DataOf(first);
    const Bytes tail = DataOf(second);
    expected.insert(expected.end(), tail.begin(), tail.end());

    NET_BUFFER *joined = PktBufJoinList(&list.head, c.headRoom, c.headLen, ReleaseJoined, &list);
    ASSERT_NE(joined, nullptr);
    EXPECT_EQ(ViewSizes(joined), c.expected);
    EXPECT_EQ(DataOf(joined), expected);
    // View 0 lies in the joined buffer's own block when a header was gathered or head room was
    // asked for, so the check for lent storage starts after it.
    const UINT32 firstData = (c.gathered != 0 || c.headRoom != 0) ? 1 : 0;
    for (UINT32 i = firstData; i < joined->BlockOpNum; ++i) {
      const NET_BUFFER_BLOCK_OP &v = joined->BlockOp[i];
      EXPECT_TRUE(a.OwnsRange(v.Head, v.Size) || b.OwnsRange(v.Head, v.Size)) << "view " << i << " was copied";
    }

    // The joined buffer and what is derived from it keep the sources alive.
    NET_BUFFER *share = PktBufShare(joined);
    // In the gathered case bytes 10 to 39 of this slice come from the joined buffer's own block
    // and 40 to 49 from the second source, so the slice depends on both kinds of storage.
    NET_BUFFER *slice = PktBufSlice(joined, 10, 40, 8);
    ASSERT_NE(share, nullptr);
    ASSERT_NE(slice, nullptr);
    PktBufRelease(joined);
    PktBufRelease(slice);
    EXPECT_EQ(list.released, 0);
    EXPECT_EQ(a.released + b.released, 0);
    PktBufRelease(share);
    EXPECT_EQ(list.released, 1);
    EXPECT_EQ(a.released, 1);
    EXPECT_EQ(b.released, 1);
    EXPECT_TRUE(FirmwareClean());
  }
}

// Two ways of having no data are tried: a list without buffers, and a list whose one buffer has 8
// bytes of room but a TotalSize of 0.
TEST_F(NetBufferTest, JoinOfNoDataIsRefused) {
  LIST_LINK head;
  ListInitHead(&head);
  EXPECT_EQ(PktBufJoinList(&head, 0, 0, nettest::CountRelease, nullptr), nullptr);

  Lender lender(8);
  NET_BUFFER *empty = PktBufCreate(8);
  ASSERT_NE(empty, nullptr);
  ListInsertTail(&head, &empty->ListLink);
  // Counted after the empty buffer exists, so that its own allocation is part of the baseline.
  const size_t outstanding = Outstanding();
  EXPECT_EQ(PktBufJoinList(&head, 0, 0, nettest::CountRelease, &lender), nullptr);
  EXPECT_EQ(Outstanding(), outstanding);
  EXPECT_EQ(lender.released, 0);
  // The refused join took nothing over, so the list's buffer is still the test's to release.
  PktBufRelease(empty);
}

// Each constructor is run once to count its allocations, then once with each of them failing:
// null, nothing left allocated, the source's references and the lent storage untouched.
TEST_F(NetBufferTest, EveryConstructorUnwindsWhenAnAllocationFails) {
  Lender lender(256);
  NET_BUFFER *source = Wrap(lender, {8, 8, 16});
  ASSERT_NE(source, nullptr);
  const std::vector<NET_FRAG_DESC> frags = nettest::Fragments(lender, {20, 100});
  LIST_LINK list;
  ListInitHead(&list);
  // Its 50 bytes are split 20 and 30, so the join case with a header length of 40 has to gather
  // across views and goes through the path that needs a first block of its own.
  NET_BUFFER *member = Wrap(lender, {20, 30});
  ASSERT_NE(member, nullptr);
  ListInsertTail(&list, &member->ListLink);

  struct Case {
    const char *name;
    // Called once cleanly and then once per failing allocation, so it must be repeatable. The join
    // case is, because its callback only counts and leaves the listed buffer alone.
    std::function<NET_BUFFER *()> make;
    // Such a shell has no vector, so it is given back with PoolFree instead of PktBufRelease.
    bool shellWithoutVector;
  };
  const Case cases[] = {
      {"create", [] { return PktBufCreate(100); }, false},
      {"shell with vector", [] { return PktBufCreateShell(2, 3); }, false},
      {"shell without vector", [] { return PktBufCreateShell(0, 2); }, true},
      {"share", [&] { return PktBufShare(source); }, false},
      {"deep copy", [&] { return PktBufDeepCopy(source, nullptr, 10); }, false},
      {"slice", [&] { return PktBufSlice(source, 4, 20, 0); }, false},
      {"slice with head room", [&] { return PktBufSlice(source, 4, 20, 20); }, false},
      {"wrap", [&] { return PktBufWrapFragments(frags.data(), 2, 0, 0, nettest::CountRelease, &lender); }, false},
      {"wrap gathering a header",
       [&] { return PktBufWrapFragments(frags.data(), 2, 0, 60, nettest::CountRelease, &lender); }, false},
      {"wrap with head room",
       [&] { return PktBufWrapFragments(frags.data(), 2, 60, 0, nettest::CountRelease, &lender); }, false},
      {"join", [&] { return PktBufJoinList(&list, 0, 40, nettest::CountRelease, &lender); }, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto release = [&](NET_BUFFER *nbuf) {
      if (c.shellWithoutVector) {
        PoolFree(nbuf);
      } else {
        PktBufRelease(nbuf);
      }
    };
    const size_t outstanding = Outstanding();
    const INTN sourceRefs = source->Vector->RefCnt;
    const INTN memberRefs = member->Vector->RefCnt;

    const uint64_t before = Attempts();
    NET_BUFFER *made = c.make();
    ASSERT_NE(made, nullptr);
    // The clean run sets the bound of the failure loop: a constructor that made two attempts is
    // run again with the first failing and then with the second, so each unwind path is reached.
    const uint64_t allocations = Attempts() - before;
    EXPECT_GE(allocations, 1u);
    release(made);
    // Releasing a wrapped or joined buffer has just run the counting callback on this shared
    // lender. The count is reset so that the loop can demand zero.
    lender.released = 0;
    ASSERT_EQ(Outstanding(), outstanding);

    for (uint64_t nth = 1; nth <= allocations; ++nth) {
      fw.Allocations().FailNth(nth);
      NET_BUFFER *failed = c.make();
      // Cleared before the checks, so that an armed failure cannot hit a later call.
      fw.Allocations().ClearFailures();
      EXPECT_EQ(failed, nullptr) << "allocation " << nth << " of " << allocations;
      // A buffer that was made after all is released here, so the leak check below reports only
      // what the constructor left behind.
      if (failed != nullptr) release(failed);
      EXPECT_EQ(Outstanding(), outstanding) << "allocation " << nth << " of " << allocations;
      EXPECT_EQ(source->Vector->RefCnt, sourceRefs);
      EXPECT_EQ(member->Vector->RefCnt, memberRefs);
      EXPECT_EQ(lender.released, 0);
    }
  }
  PktBufRelease(member);
  PktBufRelease(source);
}

}  // namespace
