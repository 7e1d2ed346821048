/*
 * Exercises the intrusive doubly linked list through records that embed their link, so inserting,
 * walking, stepping from link to record and removing are tested together. Each test initialises a
 * head on its stack before the first insert, and most compare the values that Values gathers in
 * forward order. Back links need checks of their own, because a forward walk does not read them.
 */
#include "lib/base/List.h"

#include <gtest/gtest.h>

#include <vector>

#include "lib/base/Record.h"

namespace {

// Link comes after Signature, so a link's address differs from its record's and RECORD_FROM has a
// real offset to subtract.
struct Item {
  UINT32 Signature;
  LIST_LINK Link;
  int Value;
};
constexpr UINT32 kItemSignature = Signature32('I', 't', 'e', 'm');

std::vector<int> Values(const LIST_LINK *head) {
  std::vector<int> out;
  const LIST_LINK *node;
  LIST_FOR_EACH(node, head) { out.push_back(RECORD_FROM(node, Item, Link, kItemSignature)->Value); }
  return out;
}

TEST(List, EmptyHeadPointsAtItself) {
  LIST_LINK head;
  ListInitHead(&head);
  EXPECT_TRUE(IsListEmpty(&head));
  EXPECT_EQ(ListFirst(&head), &head);
  EXPECT_TRUE(ListIsHead(&head, ListFirst(&head)));
}

TEST(List, InsertHeadAndTailKeepOrder) {
  LIST_LINK head;
  ListInitHead(&head);
  Item a{kItemSignature, {}, 1}, b{kItemSignature, {}, 2}, c{kItemSignature, {}, 3};
  ListInsertTail(&head, &b.Link);
  ListInsertHead(&head, &a.Link);
  ListInsertTail(&head, &c.Link);
  EXPECT_EQ(Values(&head), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(ListNext(&head, &a.Link), &b.Link);
  EXPECT_EQ(head.BackLink, &c.Link);
}

TEST(List, RemoveReturnsFollowerAndLeavesEntryLinks) {
  LIST_LINK head;
  ListInitHead(&head);
  Item a{kItemSignature, {}, 1}, b{kItemSignature, {}, 2};
  ListInsertTail(&head, &a.Link);
  ListInsertTail(&head, &b.Link);
  EXPECT_EQ(ListRemove(&a.Link), &b.Link);
  EXPECT_EQ(a.Link.ForwardLink, &b.Link);  // untouched by the removal
  EXPECT_EQ(Values(&head), (std::vector<int>{2}));
}

TEST(List, RemovingTheOnlyEntryEmptiesTheHead) {
  LIST_LINK head;
  ListInitHead(&head);
  Item a{kItemSignature, {}, 1};
  ListInsertTail(&head, &a.Link);
  // The list is circular, so the follower of its only entry is the head.
  EXPECT_EQ(ListRemove(&a.Link), &head);
  EXPECT_TRUE(IsListEmpty(&head));
}

TEST(List, SafeWalkAllowsRemovingTheCurrentNode) {
  LIST_LINK head;
  ListInitHead(&head);
  Item items[5];
  for (int i = 0; i < 5; ++i) {
    items[i] = Item{kItemSignature, {}, i};
    ListInsertTail(&head, &items[i].Link);
  }
  LIST_LINK *node, *next;
  // Values 0, 2 and 4 go, which covers the first, a middle and the last node; next already holds
  // the follower when the body unlinks node.
  LIST_FOR_EACH_SAFE(node, next, &head) {
    if (RECORD_FROM(node, Item, Link, kItemSignature)->Value % 2 == 0) ListRemove(node);
  }
  EXPECT_EQ(Values(&head), (std::vector<int>{1, 3}));
}

TEST(List, MembershipCheckFindsBrokenAndForeignNodes) {
  LIST_LINK head, other;
  ListInitHead(&head);
  ListInitHead(&other);
  Item a{kItemSignature, {}, 1};
  ListInsertTail(&head, &a.Link);
  EXPECT_TRUE(InternalBaseLibIsNodeInList(&head, &a.Link, true));
  EXPECT_FALSE(InternalBaseLibIsNodeInList(&other, &a.Link, true));
  // With false the membership search is not asked for, so a node of another list passes.
  EXPECT_TRUE(InternalBaseLibIsNodeInList(&other, &a.Link, false));
  head.BackLink = &head;  // a back link that disagrees with the forward walk
  EXPECT_FALSE(InternalBaseLibIsNodeInList(&head, &a.Link, true));
}

}  // namespace
