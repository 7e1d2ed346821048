/*
 * Traversal of circular lists and the check behind their assertions. Head doubles as the end
 * marker: ListFirst on an empty list and ListNext on the last node both return Head.
 */
#include "lib/base/List.h"

#include "lib/base/Debug.h"

bool InternalBaseLibIsNodeInList(const LIST_LINK *Head, const LIST_LINK *Node, bool Verify) {
  if (Head == nullptr || Head->ForwardLink == nullptr || Head->BackLink == nullptr || Node == nullptr) return false;
  UINTN count = 0;
  bool found = (Node == Head);
  for (const LIST_LINK *p = Head->ForwardLink; p != Head; p = p->ForwardLink) {
    if (p == nullptr || p->ForwardLink->BackLink != p) return false;
    // Stops a walk caught in a loop that never leads back to Head.
    if (++count > PcdMaximumLinkedListLength) return false;
    if (p == Node) found = true;
  }
  return !Verify || found;
}

LIST_LINK *ListFirst(const LIST_LINK *Head) {
  DEBUG_ASSERT(InternalBaseLibIsNodeInList(Head, Head, false));
  return Head->ForwardLink;
}

LIST_LINK *ListNext(const LIST_LINK *Head, const LIST_LINK *Node) {
  DEBUG_ASSERT(InternalBaseLibIsNodeInList(Head, Node, true));
  (void)Head;
  return Node->ForwardLink;
}

bool ListIsHead(const LIST_LINK *Head, const LIST_LINK *Node) {
  DEBUG_ASSERT(InternalBaseLibIsNodeInList(Head, Node, true));
  return Node == Head;
}

