#include "lib/base/List.h"

#include "lib/base/Debug.h"

bool InternalBaseLibIsNodeInList(const LIST_LINK *Head, const LIST_LINK *Node, bool Verify) {
  if (Head == nullptr || Head->ForwardLink == nullptr || Head->BackLink == nullptr || Node == nullptr) return false;
  UINTN count = 0;
  bool found = (Node == Head);
  for (const LIST_LINK *p = Head->ForwardLink; p != Head; p = p->ForwardLink) {
    if (p == nullptr || p->ForwardLink->BackLink != p) return false;
    if (++count > PcdMaximumLinkedListLength) return false;
    if (p == Node) found = true;
  }
  return !Verify || found;
}

LIST_LINK *ListInitHead(LIST_LINK *Head) {
  DEBUG_ASSERT(Head != nullptr);
  Head->ForwardLink = Head;
  Head->BackLink = Head;
  return Head;
}

LIST_LINK *ListInsertHead(LIST_LINK *Head, LIST_LINK *Entry) {
  DEBUG_ASSERT(InternalBaseLibIsNodeInList(Head, Entry, false));
  Entry->ForwardLink = Head->ForwardLink;
  Entry->BackLink = Head;
  Entry->ForwardLink->BackLink = Entry;
  Head->ForwardLink = Entry;
  return Head;
}

LIST_LINK *ListInsertTail(LIST_LINK *Head, LIST_LINK *Entry) {
  DEBUG_ASSERT(InternalBaseLibIsNodeInList(Head, Entry, false));
  Entry->ForwardLink = Head;
  Entry->BackLink = Head->BackLink;
  Entry->BackLink->ForwardLink = Entry;
  Head->BackLink = Entry;
  return Head;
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

bool IsListEmpty(const LIST_LINK *Head) {
  DEBUG_ASSERT(InternalBaseLibIsNodeInList(Head, Head, false));
  return Head->ForwardLink == Head;
}

bool ListIsHead(const LIST_LINK *Head, const LIST_LINK *Node) {
  DEBUG_ASSERT(InternalBaseLibIsNodeInList(Head, Node, true));
  return Node == Head;
}

LIST_LINK *ListRemove(LIST_LINK *Entry) {
  DEBUG_ASSERT(Entry != nullptr && Entry->ForwardLink != Entry);
  Entry->ForwardLink->BackLink = Entry->BackLink;
  Entry->BackLink->ForwardLink = Entry->ForwardLink;
  return Entry->ForwardLink;
}
