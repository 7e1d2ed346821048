// Intrusive doubly linked lists. A LIST_LINK is both a node and a list head; an empty list
// is a head whose two links point at itself.
#pragma once

#include <uefi/Types.h>

struct LIST_LINK {
  LIST_LINK *ForwardLink;
  LIST_LINK *BackLink;
};
static_assert(sizeof(LIST_LINK) == 16);

inline constexpr UINTN PcdMaximumLinkedListLength = 1000000;

LIST_LINK *ListInitHead(LIST_LINK *Head);
LIST_LINK *ListInsertHead(LIST_LINK *Head, LIST_LINK *Entry);
LIST_LINK *ListInsertTail(LIST_LINK *Head, LIST_LINK *Entry);
LIST_LINK *ListFirst(const LIST_LINK *Head);
LIST_LINK *ListNext(const LIST_LINK *Head, const LIST_LINK *Node);
bool IsListEmpty(const LIST_LINK *Head);
bool ListIsHead(const LIST_LINK *Head, const LIST_LINK *Node);
// Unlinks Entry and returns the node that followed it; Entry's own links are left as they were.
LIST_LINK *ListRemove(LIST_LINK *Entry);

// Used by the assertions above: Head must be a proper circular list of at most
// PcdMaximumLinkedListLength nodes and, with Verify, Node must be on it.
bool InternalBaseLibIsNodeInList(const LIST_LINK *Head, const LIST_LINK *Node, bool Verify);

// Walks a list; the body may not remove the current node (use LIST_FOR_EACH_SAFE for that).
#define LIST_FOR_EACH(Node, Head) for ((Node) = (Head)->ForwardLink; (Node) != (Head); (Node) = (Node)->ForwardLink)
#define LIST_FOR_EACH_SAFE(Node, Next, Head)                                          \
  for ((Node) = (Head)->ForwardLink, (Next) = (Node)->ForwardLink; (Node) != (Head); \
       (Node) = (Next), (Next) = (Node)->ForwardLink)
