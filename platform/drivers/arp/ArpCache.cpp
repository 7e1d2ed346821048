// The ARP tables: pending resolutions with their waiting callers, the cache and the deny
// list, and the timer that retries requests and ages entries.
#include "net/lib/NetList.h"
#include "platform/drivers/arp/ArpImpl.h"

namespace {

ARP_USER_REQUEST *UserOf(LIST_LINK *Link) { return RECORD_FROM(Link, ARP_USER_REQUEST, Link, RECORD_NO_SIGNATURE); }

VOID FreeEntry(ARP_CACHE_ENTRY *Entry) {
  while (LIST_LINK *link = ListTakeFirst(&Entry->Users)) PoolFree(UserOf(link));
  PoolFree(Entry);
}

// Counts one step of the timer off Value; true when it has run out.
bool Expired(UINT64 *Value) {
  *Value -= *Value < ARP_TICK ? *Value : ARP_TICK;
  return *Value == 0;
}

VOID RetryOrGiveUp(ARP_SERVICE_DATA *Service) {
  LIST_LINK *link;
  LIST_LINK *next;
  LIST_FOR_EACH_SAFE(link, next, &Service->Pending) {
    ARP_CACHE_ENTRY *entry = ArpEntryOf(link);
    if (!Expired(&entry->Remaining)) continue;
    if (entry->RetriesLeft != 0) {
      entry->RetriesLeft--;
      entry->Remaining = entry->RetryInterval;
      ArpSendRequest(Service, entry);
      continue;
    }
    ListRemove(link);
    Service->PendingCount--;
    ArpCompletePending(Service, entry, nullptr);
    // The callers' notifications run at TPL_NOTIFY and cannot call back into us: the
    // walk's next entry stays valid.
    FreeEntry(entry);
  }
}

VOID Age(ARP_SERVICE_DATA *Service, LIST_LINK *Table) {
  LIST_LINK *link;
  LIST_LINK *next;
  LIST_FOR_EACH_SAFE(link, next, Table) {
    ARP_CACHE_ENTRY *entry = ArpEntryOf(link);
    if (!entry->Static && Expired(&entry->Remaining)) ArpRemoveEntry(Service, Table, entry);
  }
}

}  // namespace

ARP_CACHE_ENTRY *ArpFindSw(LIST_LINK *Table, const UINT8 *SwAddress) {
  LIST_LINK *link;
  LIST_FOR_EACH(link, Table) {
    ARP_CACHE_ENTRY *entry = ArpEntryOf(link);
    if (entry->HasSw && CompareMem(entry->SwAddress, SwAddress, ARP_IPV4_LENGTH) == 0) return entry;
  }
  return nullptr;
}

ARP_CACHE_ENTRY *ArpFindHw(const ARP_SERVICE_DATA *Service, LIST_LINK *Table, const UINT8 *HwAddress) {
  LIST_LINK *link;
  LIST_FOR_EACH(link, Table) {
    ARP_CACHE_ENTRY *entry = ArpEntryOf(link);
    if (entry->HasHw && CompareMem(entry->HwAddress.Addr, HwAddress, Service->HwAddressSize) == 0) return entry;
  }
  return nullptr;
}

bool ArpDenied(ARP_SERVICE_DATA *Service, const UINT8 *SwAddress, const UINT8 *HwAddress) {
  if (SwAddress != nullptr && ArpFindSw(&Service->Deny, SwAddress) != nullptr) return true;
  return HwAddress != nullptr && ArpFindHw(Service, &Service->Deny, HwAddress) != nullptr;
}

VOID ArpRemoveEntry(ARP_SERVICE_DATA *Service, LIST_LINK *Table, ARP_CACHE_ENTRY *Entry) {
  ListRemove(&Entry->Link);
  if (Table == &Service->Resolved) Service->ResolvedCount--;
  if (Table == &Service->Pending) Service->PendingCount--;
  FreeEntry(Entry);
}

ARP_CACHE_ENTRY *ArpAddResolved(ARP_SERVICE_DATA *Service, const UINT8 *SwAddress, const UINT8 *HwAddress,
                                UINT32 Timeout) {
  if (Service->ResolvedCount >= ARP_RESOLVED_LIMIT) {
    LIST_LINK *link;
    LIST_FOR_EACH(link, &Service->Resolved) {
      if (!ArpEntryOf(link)->Static) break;
    }
    if (link == &Service->Resolved) return nullptr;  // all static: nothing may go
    ArpRemoveEntry(Service, &Service->Resolved, ArpEntryOf(link));
  }
  auto *entry = PoolNewZero<ARP_CACHE_ENTRY>();
  if (entry == nullptr) return nullptr;
  ListInitHead(&entry->Users);
  CopyMem(entry->SwAddress, SwAddress, ARP_IPV4_LENGTH);
  CopyMem(entry->HwAddress.Addr, HwAddress, Service->HwAddressSize);
  entry->HasSw = true;
  entry->HasHw = true;
  entry->Static = Timeout == 0;
  entry->Lifetime = Timeout;
  entry->Remaining = Timeout;
  ListInsertTail(&Service->Resolved, &entry->Link);
  Service->ResolvedCount++;
  return entry;
}

VOID ArpCompletePending(ARP_SERVICE_DATA *Service, ARP_CACHE_ENTRY *Entry, const UINT8 *HwAddress) {
  while (LIST_LINK *link = ListTakeFirst(&Entry->Users)) {
    ARP_USER_REQUEST *user = UserOf(link);
    if (HwAddress != nullptr)
      CopyMem(user->HwBuffer, HwAddress, Service->HwAddressSize);
    else
      ZeroMem(user->HwBuffer, Service->HwAddressSize);
    EFI_EVENT event = user->Event;
    PoolFree(user);
    gBS->SignalEvent(event);
  }
}

UINTN ArpCancelRequests(ARP_SERVICE_DATA *Service, ARP_INSTANCE_DATA *Instance, const UINT8 *SwAddress,
                        EFI_EVENT Event) {
  UINTN cancelled = 0;
  LIST_LINK *link;
  LIST_LINK *next;
  LIST_FOR_EACH_SAFE(link, next, &Service->Pending) {
    ARP_CACHE_ENTRY *entry = ArpEntryOf(link);
    if (SwAddress != nullptr && CompareMem(entry->SwAddress, SwAddress, ARP_IPV4_LENGTH) != 0) continue;
    UINTN here = 0;
    LIST_LINK *userLink;
    LIST_LINK *userNext;
    LIST_FOR_EACH_SAFE(userLink, userNext, &entry->Users) {
      ARP_USER_REQUEST *user = UserOf(userLink);
      if (user->Instance != Instance || (Event != nullptr && user->Event != Event)) continue;
      ListRemove(userLink);
      ZeroMem(user->HwBuffer, Service->HwAddressSize);
      EFI_EVENT event = user->Event;
      PoolFree(user);
      gBS->SignalEvent(event);
      ++here;
    }
    cancelled += here;
    if (here != 0 && IsListEmpty(&entry->Users)) ArpRemoveEntry(Service, &Service->Pending, entry);
  }
  return cancelled;
}

ARP_INSTANCE_DATA *ArpInstanceForStation(ARP_SERVICE_DATA *Service, const UINT8 *SwAddress) {
  for (ARP_INSTANCE_DATA *instance : ArpChildren(Service)) {
    if (instance->Configured && !instance->Destroying &&
        CompareMem(instance->Station, SwAddress, ARP_IPV4_LENGTH) == 0)
      return instance;
  }
  return nullptr;
}

VOID EFIAPI ArpTimerNotify(EFI_EVENT Event, VOID *Context) {
  auto *service = static_cast<ARP_SERVICE_DATA *>(Context);
  if (service->Destroying) return;
  RetryOrGiveUp(service);
  Age(service, &service->Resolved);
  Age(service, &service->Deny);
  // A receive that could not be re-posted earlier is tried again here.
  if (!service->RxPosted && !service->RxDpcQueued) ArpPostReceive(service);
}

VOID ArpFreeTables(ARP_SERVICE_DATA *Service) {
  // Callers still waiting learn that the resolution failed.
  while (LIST_LINK *link = ListTakeFirst(&Service->Pending)) {
    ArpCompletePending(Service, ArpEntryOf(link), nullptr);
    FreeEntry(ArpEntryOf(link));
  }
  while (LIST_LINK *link = ListTakeFirst(&Service->Resolved)) FreeEntry(ArpEntryOf(link));
  while (LIST_LINK *link = ListTakeFirst(&Service->Deny)) FreeEntry(ArpEntryOf(link));
  Service->PendingCount = 0;
  Service->ResolvedCount = 0;
}
