/*
 * Adds removal, insertion and bulk destruction to the circular lists of the base library, plus a
 * handle search. The bulk walk leans on the two local scans: one tells whether an entry outlived
 * its callback, the other whether a pass changed the list's length.
 */
#include "net/lib/NetList.h"

#include "lib/base/Debug.h"

namespace {

bool IsOnList(const LIST_LINK *Head, const LIST_LINK *Entry) {
  const LIST_LINK *link;
  LIST_FOR_EACH(link, Head) {
    if (link == Entry) return true;
  }
  return false;
}

UINTN CountOf(const LIST_LINK *Head) {
  UINTN count = 0;
  const LIST_LINK *link;
  LIST_FOR_EACH(link, Head) { ++count; }
  return count;
}

}  // namespace

LIST_LINK *ListTakeFirst(LIST_LINK *Head) {
  DEBUG_ASSERT(Head != nullptr);
  if (IsListEmpty(Head)) return nullptr;
  LIST_LINK *first = Head->ForwardLink;
  ListRemove(first);
  return first;
}

VOID ListPutBefore(LIST_LINK *Entry, LIST_LINK *NewEntry) {
  DEBUG_ASSERT(Entry != nullptr && NewEntry != nullptr);
  NewEntry->BackLink = Entry->BackLink;
  NewEntry->ForwardLink = Entry;
  // Entry->BackLink must still name the old predecessor here, so it is overwritten last.
  Entry->BackLink->ForwardLink = NewEntry;
  Entry->BackLink = NewEntry;
}

EFI_STATUS ListDestroyAll(LIST_LINK *List, NET_LIST_DESTROY_CALLBACK CallBack, VOID *Context, UINTN *Remaining) {
  if (List == nullptr || CallBack == nullptr) return EFI_INVALID_PARAMETER;

  bool havePrevious = false;
  UINTN previous = 0;
  for (;;) {
    LIST_LINK *entry = List->ForwardLink;
    while (entry != List) {
      EFI_STATUS status = CallBack(entry, Context);
      if (EFI_ERROR(status)) return status;
      // The callback may have freed the entry: only its address is compared, never read,
      // until it is found on the list again.
      entry = IsOnList(List, entry) ? entry->ForwardLink : List->ForwardLink;
    }
    // Two equal counts in a row end the loop, so there are at least two passes. With three entries
    // all removed, the counts are 0 and 0; with three all kept, CallBack runs six times and
    // Remaining is 3.
    UINTN count = CountOf(List);
    if (havePrevious && count == previous) break;
    havePrevious = true;
    previous = count;
  }
  if (Remaining != nullptr) *Remaining = previous;
  return EFI_SUCCESS;
}

bool HandleInBuffer(EFI_HANDLE Handle, UINTN Count, const EFI_HANDLE *Buffer) {
  if (Count == 0 || Buffer == nullptr) return false;
  for (UINTN i = 0; i < Count; ++i)
    if (Buffer[i] == Handle) return true;
  return false;
}
