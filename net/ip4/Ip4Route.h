// Route sets: routes by prefix length, a per-set cache of resolved (destination, source)
// pairs, and an optional fallback set consulted after the set's own routes.
//
// Pure tables: no I/O, no events, no task priority levels; the owner serialises access (all
// callers run at TPL_CALLBACK). Addresses are host order. There is no bound on the number of
// routes; each cache bucket keeps at most IP4_ROUTE_CACHE_MAX pairs, the most recently used.
//
// Lookups: a cached pair costs one walk of a bucket of at most IP4_ROUTE_CACHE_MAX items,
// whatever the number of routes; a miss walks the prefix lists from /32 down to /0, the set's
// own list before the fallback's at each length, newest route first within a list.
#pragma once

#include <uefi/Types.h>
#include <uefi/protocol/Ip4.h>

#include "lib/base/List.h"

inline constexpr UINTN IP4_ROUTE_PREFIX_LISTS = 33;  // prefix lengths 0..32
inline constexpr UINTN IP4_ROUTE_CACHE_HASH = 31;    // buckets; a pair goes to (Dst ^ Src) % 31
inline constexpr UINTN IP4_ROUTE_CACHE_MAX = 63;     // pairs one bucket keeps

// IP4_ROUTE_ITEM.RouteFlags: the destination is directly attached (Gateway 0).
inline constexpr UINT32 IP4_ROUTE_ON_LINK = 0x01;

struct IP4_ROUTE_ITEM {
  LIST_LINK PrefixLink;  // in the set's ByPrefix list for its prefix length
  INTN RefCnt;
  UINT32 DestAddr;  // as inserted; matching always applies Mask
  UINT32 Mask;      // contiguous
  UINT32 Gateway;   // 0: on link
  UINT32 RouteFlags;
};

struct IP4_ROUTE_CACHE_ITEM {
  LIST_LINK BucketLink;
  INTN RefCnt;
  UINT32 DestAddr;
  UINT32 SrcAddr;
  UINT32 Gateway;  // the next hop for the pair: the destination itself for an on-link route
  // The route the pair was resolved through, compared by identity only when a route is
  // removed from this set; never followed, and it holds no reference.
  const IP4_ROUTE_ITEM *Origin;
};

struct IP4_ROUTE_SET {
  INTN RefCnt;
  UINT32 RouteCount;  // own routes, the fallback's not counted
  LIST_LINK ByPrefix[IP4_ROUTE_PREFIX_LISTS];
  // Consulted after this set at every prefix length. It has no fallback of its own, and the
  // reference on it belongs to the set's owner, not to the set.
  IP4_ROUTE_SET *Fallback;
  LIST_LINK Cache[IP4_ROUTE_CACHE_HASH];
};

// A set with RefCnt 1 and no routes, or null on exhaustion.
IP4_ROUTE_SET *Ip4RouteSetCreate();
// Drops one reference; the last frees every route and cache item of the set (cache items a
// caller still holds live on until released). The fallback is not touched.
VOID Ip4RouteSetRelease(IP4_ROUTE_SET *RouteSet);

// Mask must be contiguous (the callers check). EFI_ACCESS_DENIED when a route with the same
// masked destination and gateway exists, EFI_OUT_OF_RESOURCES.
EFI_STATUS Ip4RouteInsert(IP4_ROUTE_SET *RouteSet, UINT32 Dest, UINT32 Mask, UINT32 Gateway);
// Removes the first such route and this set's cache items resolved through it;
// EFI_NOT_FOUND when there is none.
EFI_STATUS Ip4RouteRemove(IP4_ROUTE_SET *RouteSet, UINT32 Dest, UINT32 Mask, UINT32 Gateway);

// The cache item of (Dst, Src) with one reference for the caller, resolving and caching the
// pair on a miss; null when no route matches or on exhaustion.
IP4_ROUTE_CACHE_ITEM *Ip4RouteResolve(IP4_ROUTE_SET *RouteSet, UINT32 Dst, UINT32 Src);
// The cached item of exactly (Dst, Src) in this set's cache with one more reference, or
// null; neither resolves nor reorders.
IP4_ROUTE_CACHE_ITEM *Ip4RouteCacheFind(IP4_ROUTE_SET *RouteSet, UINT32 Dst, UINT32 Src);
VOID Ip4RouteCacheItemRelease(IP4_ROUTE_CACHE_ITEM *Item);
VOID Ip4RouteItemRelease(IP4_ROUTE_ITEM *Item);

// The routes of the set and its fallback in network order, /32 first, the set's own before
// the fallback's at each length, each list in order: a pool array the caller frees (null
// with *Count 0 when there are none). EFI_OUT_OF_RESOURCES.
EFI_STATUS Ip4RouteSetExport(const IP4_ROUTE_SET *RouteSet, EFI_IP4_ROUTE_TABLE **Table, UINT32 *Count);
