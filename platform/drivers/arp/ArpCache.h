// The ARP tables: the cache of resolved addresses (RFC 826's translation table), the
// resolutions still pending with the callers waiting on each, and the deny list.
//
// The tables do no I/O and read no clock: ArpCacheTick is told how much time passed and
// answers what is due (requests to send again, resolutions that gave up), and the driver
// sends and signals. Entries come from the pool; the limits below bound them, so a flood of
// peers or requests cannot exhaust it.
#pragma once

#include <uefi/Uefi.h>

#include "lib/base/List.h"
#include "lib/base/Record.h"
#include "net/wire/ArpWire.h"

// Bounds of the tables.
inline constexpr UINTN ARP_RESOLVED_LIMIT = 256;
inline constexpr UINTN ARP_PENDING_LIMIT = 256;

struct ARP_INSTANCE_DATA;

// A caller waiting for a resolution: told through Event, its answer written to HwBuffer.
struct ARP_USER_REQUEST {
  LIST_LINK Link;
  ARP_INSTANCE_DATA *Instance;
  EFI_EVENT Event;
  VOID *HwBuffer;  // the caller's TargetHwAddress
};

struct ARP_CACHE_ENTRY {
  LIST_LINK Link;
  UINT8 SwAddress[ARP_IPV4_ADDRESS_SIZE];
  EFI_MAC_ADDRESS HwAddress;
  bool HasSw;      // deny entries name one of the two
  bool HasHw;
  bool Static;     // never ages
  UINT64 Lifetime; // dynamic entries: what a refresh restores (100 ns units)
  UINT64 Remaining;
  // Pending entries only.
  UINT8 SenderSw[ARP_IPV4_ADDRESS_SIZE];  // the station address that asks
  UINT32 RetriesLeft;
  UINT64 RetryInterval;
  bool RetryDue;   // set by ArpCacheTick, cleared by ArpCacheTakeRetry
  LIST_LINK Users; // ARP_USER_REQUEST
};

struct ARP_CACHE {
  LIST_LINK Pending;
  LIST_LINK Resolved;
  LIST_LINK Deny;
  UINTN PendingCount;
  UINTN ResolvedCount;
  UINT32 HwAddressSize;
};

inline ARP_CACHE_ENTRY *ArpEntryOf(LIST_LINK *Link) {
  return RECORD_FROM(Link, ARP_CACHE_ENTRY, Link, RECORD_NO_SIGNATURE);
}
// The entries of a table, for a range-based for.
inline auto ArpEntries(const LIST_LINK *Table) {
  return LIST_RECORDS(Table, ARP_CACHE_ENTRY, Link, RECORD_NO_SIGNATURE);
}

VOID ArpCacheInit(ARP_CACHE *Cache, UINT32 HwAddressSize);

// The entry of Table for a protocol or hardware address, or null.
ARP_CACHE_ENTRY *ArpCacheFindSw(const LIST_LINK *Table, const UINT8 *SwAddress);
ARP_CACHE_ENTRY *ArpCacheFindHw(const ARP_CACHE *Cache, const LIST_LINK *Table, const UINT8 *HwAddress);
// Whether the deny list names either address (each may be null).
bool ArpCacheDenied(const ARP_CACHE *Cache, const UINT8 *SwAddress, const UINT8 *HwAddress);

// A resolved entry; Timeout 0 makes it static. The oldest dynamic entry gives way when the
// cache is full; null when every entry is static or the pool is out.
ARP_CACHE_ENTRY *ArpCacheAddResolved(ARP_CACHE *Cache, const UINT8 *SwAddress, const UINT8 *HwAddress,
                                     UINT32 Timeout);
// A deny entry for one of the two addresses (the other null); Timeout 0 makes it static.
ARP_CACHE_ENTRY *ArpCacheAddDeny(ARP_CACHE *Cache, const UINT8 *SwAddress, const UINT8 *HwAddress, UINT32 Timeout);
// A pending resolution of SwAddress asked by SenderSw: RetryCount requests after the first,
// RetryInterval apart; once resolved the entry lives Lifetime. Null at the limit or when the
// pool is out.
ARP_CACHE_ENTRY *ArpCacheAddPending(ARP_CACHE *Cache, const UINT8 *SwAddress, const UINT8 *SenderSw, UINT64 Lifetime,
                                    UINT32 RetryCount, UINT64 RetryInterval);

// Takes Entry off Table (counted), for the caller to finish; ArpCacheRemove also frees it
// with any callers still on it.
VOID ArpCacheUnlink(ARP_CACHE *Cache, LIST_LINK *Table, ARP_CACHE_ENTRY *Entry);
VOID ArpCacheRemove(ARP_CACHE *Cache, LIST_LINK *Table, ARP_CACHE_ENTRY *Entry);
VOID ArpCacheFreeEntry(ARP_CACHE_ENTRY *Entry);

// Moves the tables' clock on by Elapsed (100 ns units). Dynamic cache and deny entries whose
// time ran out go. A pending entry whose retry time came is due for another request
// (RetryDue, one retry fewer); one with no retry left is taken off the table onto GaveUp, its
// callers still on it. Returns how many requests are due.
UINTN ArpCacheTick(ARP_CACHE *Cache, UINT64 Elapsed, LIST_LINK *GaveUp);
// The next pending entry due for a request (its mark cleared), or null.
ARP_CACHE_ENTRY *ArpCacheTakeRetry(ARP_CACHE *Cache);

// Empties the tables: pending entries move onto Unanswered with their callers (or are freed
// with them when Unanswered is null), the others are freed.
VOID ArpCacheEmpty(ARP_CACHE *Cache, LIST_LINK *Unanswered);
