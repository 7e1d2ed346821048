// The callers of pending resolutions: told of the answer, of a cancel or of the failure; and
// the timer that moves the tables' clock on and sends what they say is due.
#include "net/lib/NetList.h"
#include "platform/drivers/arp/ArpImpl.h"

namespace {

ARP_USER_REQUEST *UserOf(LIST_LINK *Link) { return RECORD_FROM(Link, ARP_USER_REQUEST, Link, RECORD_NO_SIGNATURE); }

// Writes the caller's answer (zeros when HwAddress is null), frees its record and signals it.
VOID Answer(ARP_SERVICE_DATA *Service, ARP_USER_REQUEST *User, const UINT8 *HwAddress) {
  if (HwAddress != nullptr)
    CopyMem(User->HwBuffer, HwAddress, Service->HwAddressSize);
  else
    ZeroMem(User->HwBuffer, Service->HwAddressSize);
  EFI_EVENT event = User->Event;
  PoolFree(User);
  gBS->SignalEvent(event);
}

}  // namespace

VOID ArpFinishPending(ARP_SERVICE_DATA *Service, ARP_CACHE_ENTRY *Entry, const UINT8 *HwAddress) {
  while (LIST_LINK *link = ListTakeFirst(&Entry->Users)) Answer(Service, UserOf(link), HwAddress);
  ArpCacheFreeEntry(Entry);
}

UINTN ArpCancelRequests(ARP_SERVICE_DATA *Service, ARP_INSTANCE_DATA *Instance, const UINT8 *SwAddress,
                        EFI_EVENT Event) {
  ARP_CACHE *cache = &Service->Cache;
  UINTN cancelled = 0;
  for (ARP_CACHE_ENTRY *entry : ArpEntries(&cache->Pending)) {
    if (SwAddress != nullptr && CompareMem(entry->SwAddress, SwAddress, ARP_IPV4_ADDRESS_SIZE) != 0) continue;
    UINTN here = 0;
    for (ARP_USER_REQUEST *user : LIST_RECORDS(&entry->Users, ARP_USER_REQUEST, Link, RECORD_NO_SIGNATURE)) {
      if (user->Instance != Instance || (Event != nullptr && user->Event != Event)) continue;
      ListRemove(&user->Link);
      Answer(Service, user, nullptr);
      ++here;
    }
    cancelled += here;
    if (here != 0 && IsListEmpty(&entry->Users)) ArpCacheRemove(cache, &cache->Pending, entry);
  }
  return cancelled;
}

VOID EFIAPI ArpTimerNotify(EFI_EVENT Event, VOID *Context) {
  auto *service = static_cast<ARP_SERVICE_DATA *>(Context);
  if (service->Destroying) return;
  LIST_LINK gaveUp;
  ListInitHead(&gaveUp);
  ArpCacheTick(&service->Cache, ARP_TICK, &gaveUp);
  while (ARP_CACHE_ENTRY *entry = ArpCacheTakeRetry(&service->Cache)) ArpSendRequest(service, entry);
  // The callers' notifications run at TPL_NOTIFY and cannot call back into us.
  while (LIST_LINK *link = ListTakeFirst(&gaveUp)) ArpFinishPending(service, ArpEntryOf(link), nullptr);
  // A receive that could not be re-posted earlier is tried again here.
  if (!service->RxPosted && !service->RxDpcQueued) ArpPostReceive(service);
}

VOID ArpFreeTables(ARP_SERVICE_DATA *Service) {
  LIST_LINK unanswered;
  ListInitHead(&unanswered);
  ArpCacheEmpty(&Service->Cache, &unanswered);
  while (LIST_LINK *link = ListTakeFirst(&unanswered)) ArpFinishPending(Service, ArpEntryOf(link), nullptr);
}
