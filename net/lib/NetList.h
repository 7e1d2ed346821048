// List helpers of the network layers, on top of the base library's lists.
#pragma once

#include <uefi/Types.h>

#include "lib/base/List.h"

// Unlinks and returns the first entry of Head, or null when the list is empty.
LIST_LINK *ListTakeFirst(LIST_LINK *Head);
// Links NewEntry just before Entry (Entry may be a list head: NewEntry then goes last).
VOID ListPutBefore(LIST_LINK *Entry, LIST_LINK *NewEntry);

// Called for each entry by ListDestroyAll; usually removes (and frees) the entry.
typedef EFI_STATUS(EFIAPI *NET_LIST_DESTROY_CALLBACK)(LIST_LINK *Entry, VOID *Context);

// Runs CallBack over List in passes until a pass leaves as many entries as the pass before.
// After each call the entry is looked up again: when it is gone the walk restarts at the
// first entry, otherwise it continues with its successor. The first error from CallBack is
// returned at once. On success the count of entries left is stored through Remaining when it
// is not null. Null List or CallBack: EFI_INVALID_PARAMETER.
EFI_STATUS ListDestroyAll(LIST_LINK *List, NET_LIST_DESTROY_CALLBACK CallBack, VOID *Context, UINTN *Remaining);

// TRUE when Handle is one of the Count handles of Buffer; FALSE for Count 0 or a null Buffer.
bool HandleInBuffer(EFI_HANDLE Handle, UINTN Count, const EFI_HANDLE *Buffer);
