// Token maps: an ordered map from caller tokens (completion tokens, mostly) to values.
//
// Items live on one of two lists: Used, in insertion order, or Recycled, free for reuse.
// Items are allocated in batches and are never freed while the map lives; a removed item
// goes to the head of Recycled, so a map that has been busy once stops allocating. Nothing
// here raises the task priority level: the owner serialises access.
#pragma once

#include <uefi/Types.h>

#include "lib/base/List.h"

struct NET_TOKEN_MAP_ITEM {
  LIST_LINK ItemLink;
  VOID *MapKey;
  VOID *MapValue;
};

struct NET_TOKEN_MAP {
  LIST_LINK Used;
  LIST_LINK Recycled;
  UINTN Count;  // items in Used
};

// How many items one empty Recycled list is refilled with.
inline constexpr UINTN NET_TOKEN_MAP_BATCH = 64;

typedef EFI_STATUS(EFIAPI *NET_TOKEN_MAP_CALLBACK)(NET_TOKEN_MAP *Map, NET_TOKEN_MAP_ITEM *Item, VOID *Context);

VOID TokenMapInit(NET_TOKEN_MAP *Map);
// Frees every item of both lists; the map is empty (and usable) afterwards.
VOID TokenMapClean(NET_TOKEN_MAP *Map);
bool TokenMapIsEmpty(const NET_TOKEN_MAP *Map);
UINTN TokenMapCount(const NET_TOKEN_MAP *Map);

// Appends (MapKey, MapValue) to Used; EFI_OUT_OF_RESOURCES when no item can be had.
EFI_STATUS TokenMapInsertTail(NET_TOKEN_MAP *Map, VOID *MapKey, VOID *MapValue);
// The head of Recycled, refilling it first when it is empty (up to NET_TOKEN_MAP_BATCH items,
// stopping at the first failed allocation); null when no item exists. The item stays on
// Recycled until the caller moves it.
NET_TOKEN_MAP_ITEM *TokenMapNewItem(NET_TOKEN_MAP *Map);

bool NetItemInMap(const NET_TOKEN_MAP *Map, const NET_TOKEN_MAP_ITEM *Item);
// The first item of Used whose key is MapKey, or null.
NET_TOKEN_MAP_ITEM *TokenMapFindKey(const NET_TOKEN_MAP *Map, const VOID *MapKey);

// Item must be in Used. Moves it to the head of Recycled, stores its value through MapValue
// when that is not null and returns its key.
VOID *TokenMapRemoveItem(NET_TOKEN_MAP *Map, NET_TOKEN_MAP_ITEM *Item, VOID **MapValue);
// Used must not be empty. TokenMapRemoveItem of its first item.
VOID *TokenMapRemoveHead(NET_TOKEN_MAP *Map, VOID **MapValue);

// Calls CallBack(Map, Item, Context) for each item of Used in order. The next item is taken
// before each call, so the callback may remove the item it was given (and only that one).
// The first error stops the walk and is returned; otherwise EFI_SUCCESS.
EFI_STATUS TokenMapIterate(NET_TOKEN_MAP *Map, NET_TOKEN_MAP_CALLBACK CallBack, VOID *Context);
