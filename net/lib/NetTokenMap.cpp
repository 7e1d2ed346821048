/*
 * Keeps key and value pairs on two intrusive lists and moves items between them, so a steady load
 * needs no allocation. An insertion takes the head of Recycled, fills it and links it at the tail
 * of Used; a removal goes the other way. Count is kept by hand beside Used, so code that links or
 * unlinks there must change both together. TokenMapInit must run first, as the other functions
 * rely on the list heads it sets up.
 */
#include "net/lib/NetTokenMap.h"

#include "lib/base/Debug.h"
#include "lib/base/Pool.h"
#include "lib/base/Record.h"

namespace {

NET_TOKEN_MAP_ITEM *ItemOf(LIST_LINK *Link) { return RECORD_FROM(Link, NET_TOKEN_MAP_ITEM, ItemLink, RECORD_NO_SIGNATURE); }

VOID FreeAll(LIST_LINK *Head) {
  while (!IsListEmpty(Head)) {
    LIST_LINK *link = Head->ForwardLink;
    // The link is part of the item, so it must leave the list before the item's memory is freed.
    ListRemove(link);
    PoolFree(ItemOf(link));
  }
}

}  // namespace

VOID TokenMapInit(NET_TOKEN_MAP *Map) {
  DEBUG_ASSERT(Map != nullptr);
  ListInitHead(&Map->Used);
  ListInitHead(&Map->Recycled);
  Map->Count = 0;
}

VOID TokenMapClean(NET_TOKEN_MAP *Map) {
  DEBUG_ASSERT(Map != nullptr);
  while (!IsListEmpty(&Map->Used)) {
    LIST_LINK *link = Map->Used.ForwardLink;
    ListRemove(link);
    // Counting down per item, instead of storing 0 at the end, lets the assertion below catch a
    // Count that no longer matched Used.
    Map->Count--;
    PoolFree(ItemOf(link));
  }
  DEBUG_ASSERT(Map->Count == 0);
  FreeAll(&Map->Recycled);
}

bool TokenMapIsEmpty(const NET_TOKEN_MAP *Map) {
  DEBUG_ASSERT(Map != nullptr);
  return Map->Count == 0;
}

UINTN TokenMapCount(const NET_TOKEN_MAP *Map) {
  DEBUG_ASSERT(Map != nullptr);
  return Map->Count;
}

NET_TOKEN_MAP_ITEM *TokenMapNewItem(NET_TOKEN_MAP *Map) {
  DEBUG_ASSERT(Map != nullptr);
  if (IsListEmpty(&Map->Recycled)) {
    for (UINTN i = 0; i < NET_TOKEN_MAP_BATCH; ++i) {
      auto *item = static_cast<NET_TOKEN_MAP_ITEM *>(PoolAlloc(sizeof(NET_TOKEN_MAP_ITEM)));
      // A partial batch is enough: if the tenth allocation fails, nine items are on Recycled and
      // the call still succeeds.
      if (item == nullptr) break;
      ListInsertHead(&Map->Recycled, &item->ItemLink);
    }
    if (IsListEmpty(&Map->Recycled)) return nullptr;
  }
  return ItemOf(Map->Recycled.ForwardLink);
}

EFI_STATUS TokenMapInsertTail(NET_TOKEN_MAP *Map, VOID *MapKey, VOID *MapValue) {
  NET_TOKEN_MAP_ITEM *item = TokenMapNewItem(Map);
  if (item == nullptr) return EFI_OUT_OF_RESOURCES;
  // The item is still linked on Recycled here; linking it into Used without this step would
  // corrupt both lists. Keys are not compared with those present, so duplicates are accepted.
  ListRemove(&item->ItemLink);
  item->MapKey = MapKey;
  item->MapValue = MapValue;
  ListInsertTail(&Map->Used, &item->ItemLink);
  Map->Count++;
  return EFI_SUCCESS;
}

bool NetItemInMap(const NET_TOKEN_MAP *Map, const NET_TOKEN_MAP_ITEM *Item) {
  DEBUG_ASSERT(Map != nullptr && Item != nullptr);
  const LIST_LINK *link;
  LIST_FOR_EACH(link, &Map->Used) {
    if (link == &Item->ItemLink) return true;
  }
  return false;
}

NET_TOKEN_MAP_ITEM *TokenMapFindKey(const NET_TOKEN_MAP *Map, const VOID *MapKey) {
  DEBUG_ASSERT(Map != nullptr);
  // Compares the key pointers, not what they point at. Among duplicates the oldest is found, since
  // insertions go to the tail.
  for (NET_TOKEN_MAP_ITEM *item : LIST_RECORDS(&Map->Used, NET_TOKEN_MAP_ITEM, ItemLink, RECORD_NO_SIGNATURE))
    if (item->MapKey == MapKey) return item;
  return nullptr;
}

VOID *TokenMapRemoveItem(NET_TOKEN_MAP *Map, NET_TOKEN_MAP_ITEM *Item, VOID **MapValue) {
  DEBUG_ASSERT(NetItemInMap(Map, Item));
  ListRemove(&Item->ItemLink);
  Map->Count--;
  // Recycling does not free the item, so its value and key can still be read below. The next
  // insertion overwrites this very item, so callers must not keep the pointer.
  ListInsertHead(&Map->Recycled, &Item->ItemLink);
  if (MapValue != nullptr) *MapValue = Item->MapValue;
  return Item->MapKey;
}

VOID *TokenMapRemoveHead(NET_TOKEN_MAP *Map, VOID **MapValue) {
  DEBUG_ASSERT(Map != nullptr && !IsListEmpty(&Map->Used));
  return TokenMapRemoveItem(Map, ItemOf(Map->Used.ForwardLink), MapValue);
}

EFI_STATUS TokenMapIterate(NET_TOKEN_MAP *Map, NET_TOKEN_MAP_CALLBACK CallBack, VOID *Context) {
  DEBUG_ASSERT(Map != nullptr && CallBack != nullptr);
  for (NET_TOKEN_MAP_ITEM *item : LIST_RECORDS(&Map->Used, NET_TOKEN_MAP_ITEM, ItemLink, RECORD_NO_SIGNATURE)) {
    EFI_STATUS status = CallBack(Map, item, Context);
    if (EFI_ERROR(status)) return status;
  }
  return EFI_SUCCESS;
}
