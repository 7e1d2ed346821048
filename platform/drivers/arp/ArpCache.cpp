/*
 * Keeps pending, resolved and denied addresses in three linked lists of pool-allocated entries.
 * Each add call appends at the tail, so a list runs from oldest to newest. ArpCacheInit has to run
 * first, because it sets up the list heads and the hardware address size used by later copies and
 * comparisons. The add calls do not look for an existing entry, so a caller that wants no
 * duplicates searches first. The driver calls ArpCacheTick to age the lists and then collects the
 * marked retries with ArpCacheTakeRetry.
 */
#include "platform/drivers/arp/ArpCache.h"

#include "lib/base/Base.h"
#include "net/lib/NetList.h"

namespace {

ARP_USER_REQUEST *UserOf(LIST_LINK *Link) { return RECORD_FROM(Link, ARP_USER_REQUEST, Link, RECORD_NO_SIGNATURE); }

ARP_CACHE_ENTRY *NewEntry() {
  auto *entry = PoolNewZero<ARP_CACHE_ENTRY>();
  if (entry != nullptr) ListInitHead(&entry->Users);
  return entry;
}

// Counts Elapsed off Value; true when it has run out.
bool Expired(UINT64 *Value, UINT64 Elapsed) {
  *Value -= *Value < Elapsed ? *Value : Elapsed;
  // The subtraction is capped at the value itself, so it stops at 0 instead of wrapping: 300 less
  // 1000 gives 0 and true, 1000 less 300 leaves 700 and false.
  return *Value == 0;
}

// Static has to be tested before Expired: a static entry is stored with Remaining 0 and would
// count as run out on the first tick.
VOID Age(ARP_CACHE *Cache, LIST_LINK *Table, UINT64 Elapsed) {
  for (ARP_CACHE_ENTRY *entry : ArpEntries(Table))
    if (!entry->Static && Expired(&entry->Remaining, Elapsed)) ArpCacheRemove(Cache, Table, entry);
}

}  // namespace

VOID ArpCacheInit(ARP_CACHE *Cache, UINT32 HwAddressSize) {
  ListInitHead(&Cache->Pending);
  ListInitHead(&Cache->Resolved);
  ListInitHead(&Cache->Deny);
  Cache->PendingCount = 0;
  Cache->ResolvedCount = 0;
  Cache->HwAddressSize = HwAddressSize;
}

// HasSw is checked before the bytes because a deny entry that names only a hardware address has a
// zeroed SwAddress, which would otherwise match 0.0.0.0.
ARP_CACHE_ENTRY *ArpCacheFindSw(const LIST_LINK *Table, const UINT8 *SwAddress) {
  for (ARP_CACHE_ENTRY *entry : ArpEntries(Table))
    if (entry->HasSw && CompareMem(entry->SwAddress, SwAddress, ARP_IPV4_ADDRESS_SIZE) == 0) return entry;
  return nullptr;
}

// Pending entries are added without HasHw, so a search of that table by hardware address finds
// nothing.
ARP_CACHE_ENTRY *ArpCacheFindHw(const ARP_CACHE *Cache, const LIST_LINK *Table, const UINT8 *HwAddress) {
  for (ARP_CACHE_ENTRY *entry : ArpEntries(Table))
    if (entry->HasHw && CompareMem(entry->HwAddress.Addr, HwAddress, Cache->HwAddressSize) == 0) return entry;
  return nullptr;
}

bool ArpCacheDenied(const ARP_CACHE *Cache, const UINT8 *SwAddress, const UINT8 *HwAddress) {
  if (SwAddress != nullptr && ArpCacheFindSw(&Cache->Deny, SwAddress) != nullptr) return true;
  return HwAddress != nullptr && ArpCacheFindHw(Cache, &Cache->Deny, HwAddress) != nullptr;
}

ARP_CACHE_ENTRY *ArpCacheAddResolved(ARP_CACHE *Cache, const UINT8 *SwAddress, const UINT8 *HwAddress,
                                     UINT32 Timeout) {
  // At 256 entries the next add first evicts one, so the count stays at the limit. The first
  // non-static entry from the head is the oldest by insertion; a refresh in Merge changes an entry
  // in place and does not move it back.
  if (Cache->ResolvedCount >= ARP_RESOLVED_LIMIT) {
    ARP_CACHE_ENTRY *oldest = nullptr;
    for (ARP_CACHE_ENTRY *entry : ArpEntries(&Cache->Resolved)) {
      if (!entry->Static) {
        oldest = entry;
        break;
      }
    }
    if (oldest == nullptr) return nullptr;  // all static: nothing may go
    ArpCacheRemove(Cache, &Cache->Resolved, oldest);
  }
  ARP_CACHE_ENTRY *entry = NewEntry();
  if (entry == nullptr) return nullptr;
  CopyMem(entry->SwAddress, SwAddress, ARP_IPV4_ADDRESS_SIZE);
  CopyMem(entry->HwAddress.Addr, HwAddress, Cache->HwAddressSize);
  entry->HasSw = true;
  entry->HasHw = true;
  entry->Static = Timeout == 0;
  entry->Lifetime = Timeout;
  entry->Remaining = Timeout;
  ListInsertTail(&Cache->Resolved, &entry->Link);
  Cache->ResolvedCount++;
  return entry;
}

ARP_CACHE_ENTRY *ArpCacheAddDeny(ARP_CACHE *Cache, const UINT8 *SwAddress, const UINT8 *HwAddress, UINT32 Timeout) {
  ARP_CACHE_ENTRY *entry = NewEntry();
  if (entry == nullptr) return nullptr;
  entry->HasSw = SwAddress != nullptr;
  entry->HasHw = HwAddress != nullptr;
  if (SwAddress != nullptr) CopyMem(entry->SwAddress, SwAddress, ARP_IPV4_ADDRESS_SIZE);
  if (HwAddress != nullptr) CopyMem(entry->HwAddress.Addr, HwAddress, Cache->HwAddressSize);
  entry->Static = Timeout == 0;
  entry->Lifetime = entry->Remaining = Timeout;
  ListInsertTail(&Cache->Deny, &entry->Link);
  return entry;
}

ARP_CACHE_ENTRY *ArpCacheAddPending(ARP_CACHE *Cache, const UINT8 *SwAddress, const UINT8 *SenderSw, UINT64 Lifetime,
                                    UINT32 RetryCount, UINT64 RetryInterval) {
  if (Cache->PendingCount >= ARP_PENDING_LIMIT) return nullptr;
  ARP_CACHE_ENTRY *entry = NewEntry();
  if (entry == nullptr) return nullptr;
  CopyMem(entry->SwAddress, SwAddress, ARP_IPV4_ADDRESS_SIZE);
  CopyMem(entry->SenderSw, SenderSw, ARP_IPV4_ADDRESS_SIZE);
  entry->HasSw = true;
  // Lifetime is only stored here, for the resolved entry that follows an answer; what counts down
  // is Remaining, loaded with the retry interval. With 3 retries 1 s apart, requests fall due
  // after 1, 2 and 3 s, and the entry gives up after 4 s.
  entry->Lifetime = Lifetime;
  entry->RetriesLeft = RetryCount;
  entry->RetryInterval = RetryInterval;
  entry->Remaining = RetryInterval;
  ListInsertTail(&Cache->Pending, &entry->Link);
  Cache->PendingCount++;
  return entry;
}

// The table is recognised by its address, so Table must be the list Entry is really on, or the
// counters drift from the lists. Deny entries are not counted.
VOID ArpCacheUnlink(ARP_CACHE *Cache, LIST_LINK *Table, ARP_CACHE_ENTRY *Entry) {
  ListRemove(&Entry->Link);
  if (Table == &Cache->Resolved) Cache->ResolvedCount--;
  if (Table == &Cache->Pending) Cache->PendingCount--;
}

VOID ArpCacheRemove(ARP_CACHE *Cache, LIST_LINK *Table, ARP_CACHE_ENTRY *Entry) {
  ArpCacheUnlink(Cache, Table, Entry);
  ArpCacheFreeEntry(Entry);
}

// Entry must already be off its table, since nothing here unlinks it. Callers still waiting are
// freed without their events being signalled; whoever must tell them does so before this call.
VOID ArpCacheFreeEntry(ARP_CACHE_ENTRY *Entry) {
  while (LIST_LINK *link = ListTakeFirst(&Entry->Users)) PoolFree(UserOf(link));
  PoolFree(Entry);
}

UINTN ArpCacheTick(ARP_CACHE *Cache, UINT64 Elapsed, LIST_LINK *GaveUp) {
  UINTN due = 0;
  for (ARP_CACHE_ENTRY *entry : ArpEntries(&Cache->Pending)) {
    // An entry earns at most one retry per tick, however large Elapsed is, and its next interval
    // starts in full.
    if (!Expired(&entry->Remaining, Elapsed)) continue;
    if (entry->RetriesLeft != 0) {
      entry->RetriesLeft--;
      entry->Remaining = entry->RetryInterval;
      entry->RetryDue = true;
      ++due;
      continue;
    }
    // Link serves both lists, so the entry has to leave Pending before it can join GaveUp.
    ArpCacheUnlink(Cache, &Cache->Pending, entry);
    ListInsertTail(GaveUp, &entry->Link);
  }
  Age(Cache, &Cache->Resolved, Elapsed);
  Age(Cache, &Cache->Deny, Elapsed);
  return due;
}

// Meant to be called until it returns null: clearing the mark lets the next call move on to
// another entry. The entry itself stays in Pending, waiting for its answer.
ARP_CACHE_ENTRY *ArpCacheTakeRetry(ARP_CACHE *Cache) {
  for (ARP_CACHE_ENTRY *entry : ArpEntries(&Cache->Pending)) {
    if (!entry->RetryDue) continue;
    entry->RetryDue = false;
    return entry;
  }
  return nullptr;
}

VOID ArpCacheEmpty(ARP_CACHE *Cache, LIST_LINK *Unanswered) {
  while (LIST_LINK *link = ListTakeFirst(&Cache->Pending)) {
    if (Unanswered != nullptr)
      ListInsertTail(Unanswered, link);
    else
      ArpCacheFreeEntry(ArpEntryOf(link));
  }
  while (LIST_LINK *link = ListTakeFirst(&Cache->Resolved)) ArpCacheFreeEntry(ArpEntryOf(link));
  while (LIST_LINK *link = ListTakeFirst(&Cache->Deny)) ArpCacheFreeEntry(ArpEntryOf(link));
  // The loops above take links straight off the lists without ArpCacheUnlink, so the counters are
  // reset here.
  Cache->PendingCount = 0;
  Cache->ResolvedCount = 0;
}
