// Intrusive doubly linked lists. A LIST_LINK is both a node and a list head; an empty list
// is a head whose two links point at itself.
#pragma once

#include <uefi/Types.h>

#include "lib/base/Debug.h"

struct LIST_LINK {
  LIST_LINK *ForwardLink;
  LIST_LINK *BackLink;
};
static_assert(sizeof(LIST_LINK) == 16);

inline constexpr UINTN PcdMaximumLinkedListLength = 1000000;

LIST_LINK *ListFirst(const LIST_LINK *Head);
LIST_LINK *ListNext(const LIST_LINK *Head, const LIST_LINK *Node);
bool ListIsHead(const LIST_LINK *Head, const LIST_LINK *Node);

// Used by the assertions above: Head must be a proper circular list of at most
// PcdMaximumLinkedListLength nodes and, with Verify, Node must be on it.
bool InternalBaseLibIsNodeInList(const LIST_LINK *Head, const LIST_LINK *Node, bool Verify);

// The one-line operations are inline: the network layers take dozens of them per datagram.
inline LIST_LINK *ListInitHead(LIST_LINK *Head) {
  DEBUG_ASSERT(Head != nullptr);
  Head->ForwardLink = Head;
  Head->BackLink = Head;
  return Head;
}

inline LIST_LINK *ListInsertHead(LIST_LINK *Head, LIST_LINK *Entry) {
  DEBUG_ASSERT(InternalBaseLibIsNodeInList(Head, Entry, false));
  Entry->ForwardLink = Head->ForwardLink;
  Entry->BackLink = Head;
  Entry->ForwardLink->BackLink = Entry;
  Head->ForwardLink = Entry;
  return Head;
}

inline LIST_LINK *ListInsertTail(LIST_LINK *Head, LIST_LINK *Entry) {
  DEBUG_ASSERT(InternalBaseLibIsNodeInList(Head, Entry, false));
  Entry->ForwardLink = Head;
  Entry->BackLink = Head->BackLink;
  Entry->BackLink->ForwardLink = Entry;
  Head->BackLink = Entry;
  return Head;
}

inline bool IsListEmpty(const LIST_LINK *Head) {
  DEBUG_ASSERT(InternalBaseLibIsNodeInList(Head, Head, false));
  return Head->ForwardLink == Head;
}

// Unlinks Entry and returns the node that followed it; Entry's own links are left as they were.
inline LIST_LINK *ListRemove(LIST_LINK *Entry) {
  DEBUG_ASSERT(Entry != nullptr && Entry->ForwardLink != Entry);
  Entry->ForwardLink->BackLink = Entry->BackLink;
  Entry->BackLink->ForwardLink = Entry->ForwardLink;
  return Entry->ForwardLink;
}

// Walks a list; the body may not remove the current node (use LIST_FOR_EACH_SAFE for that).
#define LIST_FOR_EACH(Node, Head) for ((Node) = (Head)->ForwardLink; (Node) != (Head); (Node) = (Node)->ForwardLink)
#define LIST_FOR_EACH_SAFE(Node, Next, Head)                                          \
  for ((Node) = (Head)->ForwardLink, (Next) = (Node)->ForwardLink; (Node) != (Head); \
       (Node) = (Next), (Next) = (Node)->ForwardLink)
