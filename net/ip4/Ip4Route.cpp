// Route sets and their resolution cache.
#include "net/ip4/Ip4Route.h"

#include "lib/base/Debug.h"
#include "lib/base/Memory.h"
#include "lib/base/Pool.h"
#include "lib/base/Record.h"
#include "net/lib/NetAddress.h"

namespace {

// Picks the next hop for a destination from routes grouped by prefix length, and remembers the
// answers. Ip4RouteResolve asks the set's cache first; on a miss it searches the set and its
// Fallback from the longest prefix down and caches the pair in the set it was asked of. Sets,
// routes and cached pairs are reference counted, so a pair pushed out of the cache lives until its
// last holder releases it. Ip4RouteInsert leaves cached pairs alone, while Ip4RouteRemove drops
// those of its own set that came from the route.
#define ROUTES(Head) LIST_RECORDS((Head), IP4_ROUTE_ITEM, PrefixLink, RECORD_NO_SIGNATURE)
#define CACHED(Head) LIST_RECORDS((Head), IP4_ROUTE_CACHE_ITEM, BucketLink, RECORD_NO_SIGNATURE)

// XOR puts a pair and its reverse in one bucket, so lookups must compare both addresses.
constexpr UINTN BucketOf(UINT32 Dst, UINT32 Src) { return (Dst ^ Src) % IP4_ROUTE_CACHE_HASH; }

UINTN PrefixOf(UINT32 Mask) {
  const UINTN prefix = MaskToPrefix(Mask);
  DEBUG_ASSERT(prefix <= IP4_MASK_MAX);
  return prefix;
}

// Bits outside Mask are ignored on both sides, so a mask of 0, the default route, matches each
// address.
constexpr bool Matches(const IP4_ROUTE_ITEM *Route, UINT32 Dest, UINT32 Mask) {
  return ((Dest ^ Route->DestAddr) & Mask) == 0;
}

// The first route of ByPrefix[prefix of Mask] covering Dest under Mask with Gateway.
IP4_ROUTE_ITEM *FindExact(IP4_ROUTE_SET *RouteSet, UINT32 Dest, UINT32 Mask, UINT32 Gateway) {
  for (IP4_ROUTE_ITEM *route : ROUTES(&RouteSet->ByPrefix[PrefixOf(Mask)])) {
    if (Matches(route, Dest, Mask) && route->Gateway == Gateway) return route;
  }
  return nullptr;
}

// Longest prefix first; at one length the set's own routes before the fallback's; within a
// list the newest first.
IP4_ROUTE_ITEM *LongestMatch(IP4_ROUTE_SET *RouteSet, UINT32 Dst) {
  IP4_ROUTE_SET *const chain[] = {RouteSet, RouteSet->Fallback};
  // prefix is signed so that the loop can end below 0. A /16 of the fallback wins over a /8 of the
  // set itself, because length decides before the set does.
  for (INTN prefix = IP4_MASK_MAX; prefix >= 0; --prefix) {
    for (IP4_ROUTE_SET *set : chain) {
      if (set == nullptr) continue;
      for (IP4_ROUTE_ITEM *route : ROUTES(&set->ByPrefix[prefix])) {
        if (Matches(route, Dst, route->Mask)) return route;
      }
    }
  }
  return nullptr;
}

}  // namespace

IP4_ROUTE_SET *Ip4RouteSetCreate() {
  auto *set = PoolNewZero<IP4_ROUTE_SET>();
  if (set == nullptr) return nullptr;
  set->RefCnt = 1;
  for (LIST_LINK &head : set->ByPrefix) ListInitHead(&head);
  for (LIST_LINK &head : set->Cache) ListInitHead(&head);
  return set;
}

VOID Ip4RouteSetRelease(IP4_ROUTE_SET *RouteSet) {
  DEBUG_ASSERT(RouteSet != nullptr && RouteSet->RefCnt > 0);
  // Only the last holder tears the set down. Cached items lose the cache's reference here; one
  // that a caller still holds stays allocated until that caller releases it.
  if (--RouteSet->RefCnt > 0) return;
  for (LIST_LINK &head : RouteSet->ByPrefix) {
    for (IP4_ROUTE_ITEM *route : ROUTES(&head)) {
      ListRemove(&route->PrefixLink);
      Ip4RouteItemRelease(route);
    }
  }
  for (LIST_LINK &head : RouteSet->Cache) {
    for (IP4_ROUTE_CACHE_ITEM *cached : CACHED(&head)) {
      ListRemove(&cached->BucketLink);
      Ip4RouteCacheItemRelease(cached);
    }
  }
  PoolFree(RouteSet);
}

EFI_STATUS Ip4RouteInsert(IP4_ROUTE_SET *RouteSet, UINT32 Dest, UINT32 Mask, UINT32 Gateway) {
  if (FindExact(RouteSet, Dest, Mask, Gateway) != nullptr) return EFI_ACCESS_DENIED;
  auto *route = PoolNewZero<IP4_ROUTE_ITEM>();
  if (route == nullptr) return EFI_OUT_OF_RESOURCES;
  route->RefCnt = 1;
  route->DestAddr = Dest;
  route->Mask = Mask;
  route->Gateway = Gateway;
  route->RouteFlags = Gateway == 0 ? IP4_ROUTE_ON_LINK : 0;
  // Newest first: a later route of the same length shadows an earlier one. Resolutions
  // already cached keep their next hop.
  ListInsertHead(&RouteSet->ByPrefix[PrefixOf(Mask)], &route->PrefixLink);
  RouteSet->RouteCount++;
  return EFI_SUCCESS;
}

EFI_STATUS Ip4RouteRemove(IP4_ROUTE_SET *RouteSet, UINT32 Dest, UINT32 Mask, UINT32 Gateway) {
  IP4_ROUTE_ITEM *route = FindExact(RouteSet, Dest, Mask, Gateway);
  if (route == nullptr) return EFI_NOT_FOUND;
  // Only this set's cache: sets that reached the route through their fallback keep their
  // pairs until those are pushed out.
  for (LIST_LINK &head : RouteSet->Cache) {
    for (IP4_ROUTE_CACHE_ITEM *cached : CACHED(&head)) {
      // Origin takes no reference on the route, so these pairs must leave before the route is
      // released below.
      if (cached->Origin != route) continue;
      ListRemove(&cached->BucketLink);
      Ip4RouteCacheItemRelease(cached);
    }
  }
  ListRemove(&route->PrefixLink);
  Ip4RouteItemRelease(route);
  RouteSet->RouteCount--;
  return EFI_SUCCESS;
}

IP4_ROUTE_CACHE_ITEM *Ip4RouteCacheFind(IP4_ROUTE_SET *RouteSet, UINT32 Dst, UINT32 Src) {
  for (IP4_ROUTE_CACHE_ITEM *cached : CACHED(&RouteSet->Cache[BucketOf(Dst, Src)])) {
    if (cached->DestAddr == Dst && cached->SrcAddr == Src) {
      // The caller gets its own reference and must give it back with Ip4RouteCacheItemRelease.
      cached->RefCnt++;
      return cached;
    }
  }
  return nullptr;
}

IP4_ROUTE_CACHE_ITEM *Ip4RouteResolve(IP4_ROUTE_SET *RouteSet, UINT32 Dst, UINT32 Src) {
  LIST_LINK *bucket = &RouteSet->Cache[BucketOf(Dst, Src)];
  if (IP4_ROUTE_CACHE_ITEM *cached = Ip4RouteCacheFind(RouteSet, Dst, Src)) {
    // Moving a hit to the front means the trimming below pushes out the pairs resolved longest
    // ago.
    ListRemove(&cached->BucketLink);
    ListInsertHead(bucket, &cached->BucketLink);
    return cached;
  }

  const IP4_ROUTE_ITEM *route = LongestMatch(RouteSet, Dst);
  // Null stands for no route and for no memory alike.
  if (route == nullptr) return nullptr;
  auto *cached = PoolNewZero<IP4_ROUTE_CACHE_ITEM>();
  if (cached == nullptr) return nullptr;
  cached->RefCnt = 2;  // the cache's and the caller's
  cached->DestAddr = Dst;
  cached->SrcAddr = Src;
  // On-link the destination itself is the next hop, so the result holds an address to send to and
  // not the route's 0.
  cached->Gateway = (route->RouteFlags & IP4_ROUTE_ON_LINK) != 0 ? Dst : route->Gateway;
  cached->Origin = route;
  // Also when the route came from the fallback: the pair belongs to the set it was asked of.
  ListInsertHead(bucket, &cached->BucketLink);

  // Only the newest IP4_ROUTE_CACHE_MAX pairs of the bucket stay.
  UINTN kept = 0;
  for (IP4_ROUTE_CACHE_ITEM *older : CACHED(bucket)) {
    if (++kept <= IP4_ROUTE_CACHE_MAX) continue;
    ListRemove(&older->BucketLink);
    Ip4RouteCacheItemRelease(older);
  }
  return cached;
}

VOID Ip4RouteCacheItemRelease(IP4_ROUTE_CACHE_ITEM *Item) {
  DEBUG_ASSERT(Item != nullptr && Item->RefCnt > 0);
  if (--Item->RefCnt == 0) PoolFree(Item);
}

VOID Ip4RouteItemRelease(IP4_ROUTE_ITEM *Item) {
  DEBUG_ASSERT(Item != nullptr && Item->RefCnt > 0);
  if (--Item->RefCnt == 0) PoolFree(Item);
}

// With no routes at all this succeeds and leaves Table null and Count 0. Otherwise, on success,
// the caller owns the pool block that Table points to.
EFI_STATUS Ip4RouteSetExport(const IP4_ROUTE_SET *RouteSet, EFI_IP4_ROUTE_TABLE **Table, UINT32 *Count) {
  *Table = nullptr;
  *Count = 0;
  const IP4_ROUTE_SET *fallback = RouteSet->Fallback;
  const UINTN total = UINTN(RouteSet->RouteCount) + (fallback != nullptr ? fallback->RouteCount : 0);
  if (total == 0) return EFI_SUCCESS;
  auto *table = static_cast<EFI_IP4_ROUTE_TABLE *>(PoolAlloc(total * sizeof(EFI_IP4_ROUTE_TABLE)));
  if (table == nullptr) return EFI_OUT_OF_RESOURCES;

  const IP4_ROUTE_SET *const chain[] = {RouteSet, fallback};
  UINT32 written = 0;
  // The order is that of LongestMatch, so the first row that matches an address is the route a
  // fresh resolution would take.
  for (INTN prefix = IP4_MASK_MAX; prefix >= 0; --prefix) {
    for (const IP4_ROUTE_SET *set : chain) {
      if (set == nullptr) continue;
      for (const IP4_ROUTE_ITEM *route : ROUTES(&set->ByPrefix[prefix])) {
        if (written == total) break;
        EFI_IP4_ROUTE_TABLE &entry = table[written++];
        WriteBigEndian32(entry.SubnetAddress.Addr, route->DestAddr & route->Mask);
        WriteBigEndian32(entry.SubnetMask.Addr, route->Mask);
        WriteBigEndian32(entry.GatewayAddress.Addr, route->Gateway);
      }
    }
  }
  *Table = table;
  *Count = written;
  return EFI_SUCCESS;
}
