// Token maps and the list helpers of the network library.
#include <vector>

#include "net/lib/NetList.h"
#include "net/lib/NetTokenMap.h"
#include "tests/support/FirmwareTest.h"

namespace {

class TokenMapTest : public FirmwareTest {
 protected:
  void SetUp() override { TokenMapInit(&map); }
  // The map frees its items, recycled ones included, before the base fixture takes the firmware
  // down.
  void TearDown() override {
    TokenMapClean(&map);
    FirmwareTest::TearDown();
  }
  // Items are allocated one by one even within a batch, so the number of live allocations is the
  // number of items the map owns, in use or recycled.
  UINTN Outstanding() const { return fw.OutstandingAllocations().size(); }

  NET_TOKEN_MAP map;
  // Only the addresses are used, as distinct keys and values; the numbers themselves are never
  // read.
  int keys[200] = {};
};

TEST_F(TokenMapTest, FirstInsertionAllocatesOneBatchAndRemovedItemsAreReused) {
  ASSERT_EQ(TokenMapInsertTail(&map, &keys[0], &keys[100]), EFI_SUCCESS);
  // One insertion, yet a whole batch is allocated: one item goes into use and the others wait
  // among the recycled ones.
  EXPECT_EQ(Outstanding(), NET_TOKEN_MAP_BATCH);
  // With the first item these 63 use up the batch exactly, so the count of allocations does not
  // move.
  for (int i = 1; i < 64; ++i) ASSERT_EQ(TokenMapInsertTail(&map, &keys[i], nullptr), EFI_SUCCESS);
  EXPECT_EQ(Outstanding(), 64u);
  EXPECT_EQ(TokenMapCount(&map), 64u);

  // 64 removals, then the 65th insertion takes a recycled item: nothing new is allocated.
  for (int i = 0; i < 64; ++i) TokenMapRemoveHead(&map, nullptr);
  EXPECT_TRUE(TokenMapIsEmpty(&map));
  ASSERT_EQ(TokenMapInsertTail(&map, &keys[64], nullptr), EFI_SUCCESS);
  EXPECT_EQ(Outstanding(), 64u);

  // The 66th live item needs a fresh batch once all 64 are in use.
  for (int i = 65; i < 128; ++i) ASSERT_EQ(TokenMapInsertTail(&map, &keys[i], nullptr), EFI_SUCCESS);
  EXPECT_EQ(Outstanding(), 64u);
  // Nothing recycled is left for the 65th live item, so a second batch is allocated: 64 + 64 =
  // 128.
  ASSERT_EQ(TokenMapInsertTail(&map, &keys[128], nullptr), EFI_SUCCESS);
  EXPECT_EQ(Outstanding(), 128u);
}

TEST_F(TokenMapTest, BatchStopsAtTheFirstFailedAllocation) {
  // Three items are allocated before the fourth fails. The batch keeps those three and the
  // insertion takes one of them, so running short of a full batch is no error.
  fw.Allocations().FailNth(4);
  ASSERT_EQ(TokenMapInsertTail(&map, &keys[0], nullptr), EFI_SUCCESS);
  EXPECT_EQ(Outstanding(), 3u);

  // Frees the recycled items too; otherwise the next insertion would find one and never reach the
  // allocator.
  TokenMapClean(&map);
  fw.Allocations().FailNth(1);
  // Now the very first allocation fails, so there is no item at all to use, and the map must stay
  // empty.
  EXPECT_EQ(TokenMapInsertTail(&map, &keys[0], nullptr), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(TokenMapIsEmpty(&map));
  EXPECT_EQ(Outstanding(), 0u);
}

TEST_F(TokenMapTest, FindRemoveAndMembership) {
  for (int i = 0; i < 3; ++i) ASSERT_EQ(TokenMapInsertTail(&map, &keys[i], &keys[100 + i]), EFI_SUCCESS);
  NET_TOKEN_MAP_ITEM *item = TokenMapFindKey(&map, &keys[1]);
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(NetItemInMap(&map, item));
  EXPECT_EQ(TokenMapFindKey(&map, &keys[7]), nullptr);

  VOID *value = nullptr;
  // Removal returns the key and hands the value out through the last argument, which may be null
  // when it is not wanted.
  EXPECT_EQ(TokenMapRemoveItem(&map, item, &value), &keys[1]);
  EXPECT_EQ(value, &keys[101]);
  // The item may still be asked about after its removal, because it is recycled and not freed
  // until the map is cleaned.
  EXPECT_FALSE(NetItemInMap(&map, item));
  EXPECT_EQ(TokenMapFindKey(&map, &keys[1]), nullptr);
  // The head is the oldest insertion still in the map. Of three entries two are now gone, which
  // leaves one.
  EXPECT_EQ(TokenMapRemoveHead(&map, &value), &keys[0]);
  EXPECT_EQ(value, &keys[100]);
  EXPECT_EQ(TokenMapCount(&map), 1u);
}

TEST_F(TokenMapTest, FindGivesTheFirstOfDuplicateKeysAndARemovedItemIsTheNextOneUsed) {
  ASSERT_EQ(TokenMapInsertTail(&map, &keys[0], &keys[100]), EFI_SUCCESS);
  ASSERT_EQ(TokenMapInsertTail(&map, &keys[1], &keys[101]), EFI_SUCCESS);
  ASSERT_EQ(TokenMapInsertTail(&map, &keys[0], &keys[102]), EFI_SUCCESS);  // the same key again
  NET_TOKEN_MAP_ITEM *found = TokenMapFindKey(&map, &keys[0]);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->MapValue, &keys[100]);  // the earlier one

  // A removed item goes to the head of the recycled items: the next insertion takes it, not
  // one of the batch never used.
  NET_TOKEN_MAP_ITEM *middle = TokenMapFindKey(&map, &keys[1]);
  TokenMapRemoveItem(&map, middle, nullptr);
  ASSERT_EQ(TokenMapInsertTail(&map, &keys[2], nullptr), EFI_SUCCESS);
  // Comparing item addresses proves the reuse: after three insertions 61 items of the batch were
  // still unused, and any of those would have a different address.
  EXPECT_EQ(TokenMapFindKey(&map, &keys[2]), middle);
}

struct Visit {
  std::vector<VOID *> seen;
  bool removeEach = false;
  // Null matches no key in these tests, so by default no item fails.
  VOID *failAt = nullptr;
};

// The key is noted first, so an item that fails is still among those seen. The failure is checked
// before the removal, so that item also stays in the map.
EFI_STATUS EFIAPI Visitor(NET_TOKEN_MAP *Map, NET_TOKEN_MAP_ITEM *Item, VOID *Context) {
  auto *visit = static_cast<Visit *>(Context);
  visit->seen.push_back(Item->MapKey);
  if (Item->MapKey == visit->failAt) return EFI_ABORTED;
  if (visit->removeEach) TokenMapRemoveItem(Map, Item, nullptr);
  return EFI_SUCCESS;
}

// Removing an item moves its link to the recycled list, so the walk has to fetch the next item
// before it calls the visitor; otherwise it would carry on among the recycled items.
TEST_F(TokenMapTest, IterateVisitsEveryItemOnceWhileTheCallbackRemovesIt) {
  for (int i = 0; i < 5; ++i) ASSERT_EQ(TokenMapInsertTail(&map, &keys[i], nullptr), EFI_SUCCESS);
  Visit visit;
  visit.removeEach = true;
  EXPECT_EQ(TokenMapIterate(&map, Visitor, &visit), EFI_SUCCESS);
  EXPECT_EQ(visit.seen, (std::vector<VOID *>{&keys[0], &keys[1], &keys[2], &keys[3], &keys[4]}));
  EXPECT_TRUE(TokenMapIsEmpty(&map));

  Visit empty;
  EXPECT_EQ(TokenMapIterate(&map, Visitor, &empty), EFI_SUCCESS);
  EXPECT_TRUE(empty.seen.empty());
}

TEST_F(TokenMapTest, IterateStopsAtTheFirstError) {
  for (int i = 0; i < 4; ++i) ASSERT_EQ(TokenMapInsertTail(&map, &keys[i], nullptr), EFI_SUCCESS);
  Visit visit;
  visit.failAt = &keys[2];
  EXPECT_EQ(TokenMapIterate(&map, Visitor, &visit), EFI_ABORTED);
  // keys[0], keys[1] and the failing keys[2]; keys[3] is never visited.
  EXPECT_EQ(visit.seen.size(), 3u);
}

// ---- Lists ------------------------------------------------------------------------------------

struct Node {
  // Must stay the first member: the tests cast a link's address straight to its Node.
  LIST_LINK link;
  int id;
};

struct Destroyer {
  // Counted from 1, so the zero defaults of the two limits below mean that nothing is removed and
  // no call fails.
  int calls = 0;
  int removeUpTo = 0;  // removes entries while calls <= this
  int failOnCall = 0;
};

// The call is counted before the limits are compared, so failOnCall = 2 fails the second call. A
// failing call returns before the removal and leaves its entry in the list.
EFI_STATUS EFIAPI DestroyOne(LIST_LINK *Entry, VOID *Context) {
  auto *d = static_cast<Destroyer *>(Context);
  ++d->calls;
  if (d->calls == d->failOnCall) return EFI_DEVICE_ERROR;
  if (d->calls <= d->removeUpTo) ListRemove(Entry);
  return EFI_SUCCESS;
}

class NetListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ListInitHead(&head);
    for (int i = 0; i < 4; ++i) {
      nodes[i].id = i;
      ListInsertTail(&head, &nodes[i].link);
    }
  }
  LIST_LINK head;
  Node nodes[4];
};

TEST_F(NetListTest, DestroyAllWithRemovingCallbackEndsEmpty) {
  Destroyer d;
  // More than the four entries, so every call removes its own.
  d.removeUpTo = 100;
  // Starts at a wrong value, so the 0 checked below must have been written by the call.
  UINTN remaining = 99;
  EXPECT_EQ(ListDestroyAll(&head, DestroyOne, &d, &remaining), EFI_SUCCESS);
  EXPECT_EQ(remaining, 0u);
  // The first pass empties the list, so no entry is visited twice.
  EXPECT_EQ(d.calls, 4);
  EXPECT_TRUE(IsListEmpty(&head));
}

TEST_F(NetListTest, DestroyAllWithKeepingCallbackMakesTwoPasses) {
  Destroyer d;
  UINTN remaining = 0;
  EXPECT_EQ(ListDestroyAll(&head, DestroyOne, &d, &remaining), EFI_SUCCESS);
  EXPECT_EQ(remaining, 4u);
  // Pass one ends with 4 entries and pass two again with 4, so the count has settled: 4 + 4 calls.
  // The comparison is between the ends of two passes, which is why one pass is not enough when
  // entries stay.
  EXPECT_EQ(d.calls, 8);
}

TEST_F(NetListTest, DestroyAllPassesUntilTheCountSettles) {
  // Removes the first two it is called for, then keeps the rest: pass one removes two
  // (4 -> 2), pass two removes none (2 == 2) and the walk stops.
  Destroyer d;
  d.removeUpTo = 2;
  UINTN remaining = 0;
  EXPECT_EQ(ListDestroyAll(&head, DestroyOne, &d, &remaining), EFI_SUCCESS);
  EXPECT_EQ(remaining, 2u);
  // Four calls in the first pass and two in the second.
  EXPECT_EQ(d.calls, 6);
}

TEST_F(NetListTest, DestroyAllReturnsTheFirstErrorAndRejectsNulls) {
  Destroyer d;
  d.failOnCall = 2;
  // The error ends the walk at the second entry. The count of what remains is optional, so null is
  // accepted there, while a null list or callback is refused.
  EXPECT_EQ(ListDestroyAll(&head, DestroyOne, &d, nullptr), EFI_DEVICE_ERROR);
  EXPECT_EQ(ListDestroyAll(nullptr, DestroyOne, &d, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ListDestroyAll(&head, nullptr, &d, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(NetListTest, TakeFirstAndPutBefore) {
  EXPECT_EQ(ListTakeFirst(&head), &nodes[0].link);
  // Not in any list yet; its id of 9 makes it stand out in the order read back below.
  Node extra{{}, 9};
  ListPutBefore(&nodes[2].link, &extra.link);
  std::vector<int> order;
  LIST_LINK *link;
  LIST_FOR_EACH(link, &head) { order.push_back(reinterpret_cast<Node *>(link)->id); }
  EXPECT_EQ(order, (std::vector<int>{1, 9, 2, 3}));
  // The list is a ring, so the place before the head is the tail. The first node can go in again
  // because ListTakeFirst took it out above.
  ListPutBefore(&head, &nodes[0].link);  // before the head: last
  EXPECT_EQ(head.BackLink, &nodes[0].link);

  LIST_LINK empty;
  ListInitHead(&empty);
  // An empty ring points back at its own head; the answer must be null, not the head taken for an
  // entry.
  EXPECT_EQ(ListTakeFirst(&empty), nullptr);
}

TEST(HandleInBuffer, FindsOnlyListedHandles) {
  int a, b, c;
  EFI_HANDLE buffer[] = {&a, &b};
  EXPECT_TRUE(HandleInBuffer(&b, 2, buffer));
  EXPECT_FALSE(HandleInBuffer(&c, 2, buffer));
  // The count bounds the search, not the buffer: the handle is at index 1, just outside a count of
  // 1.
  EXPECT_FALSE(HandleInBuffer(&b, 1, buffer));
  EXPECT_FALSE(HandleInBuffer(&a, 0, buffer));
  EXPECT_FALSE(HandleInBuffer(&a, 2, nullptr));
}

}  // namespace
