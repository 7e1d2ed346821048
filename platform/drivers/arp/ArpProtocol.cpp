// The EFI_ARP_PROTOCOL members of an ARP child.
#include "net/lib/NetDpc.h"
#include "platform/drivers/arp/ArpImpl.h"

namespace {

// The record holds the caller's buffer by pointer, so that buffer has to stay valid until the
// request is answered or cancelled. The caller links the record into a pending entry.
ARP_USER_REQUEST *NewUser(ARP_INSTANCE_DATA *Instance, EFI_EVENT Event, VOID *HwBuffer) {
  auto *user = PoolNewZero<ARP_USER_REQUEST>();
  if (user == nullptr) return nullptr;
  user->Instance = Instance;
  user->Event = Event;
  user->HwBuffer = HwBuffer;
  return user;
}

// The entry takes its sender address and retry settings from the child that asks first. Children
// that join the same resolution later share those settings.
ARP_CACHE_ENTRY *NewPending(ARP_INSTANCE_DATA *Instance, const UINT8 *SwAddress) {
  return ArpCacheAddPending(&Instance->Service->Cache, SwAddress, Instance->Station, Instance->EntryTimeOut,
                            Instance->RetryCount, Instance->RetryTimeOut);
}

// Matches an entry of the cache or deny list by the address Find and Delete were given.
bool Matches(const ARP_SERVICE_DATA *Service, const ARP_CACHE_ENTRY *Entry, BOOLEAN BySwAddress,
             const UINT8 *Address) {
  // A null address matches every entry, which is how Delete clears whole tables and how Flush is
  // built.
  if (Address == nullptr) return true;
  // A deny entry holds only one of the two addresses, so the Has flags keep an absent one from
  // being compared as if it were real.
  if (BySwAddress) return Entry->HasSw && CompareMem(Entry->SwAddress, Address, ARP_IPV4_ADDRESS_SIZE) == 0;
  return Entry->HasHw && CompareMem(Entry->HwAddress.Addr, Address, Service->HwAddressSize) == 0;
}

// Entries are removed while the loop walks the table, so ArpEntries has to tolerate losing the
// entry it currently stands on. The count lets callers tell an empty match from a successful one.
UINTN DeleteMatching(ARP_SERVICE_DATA *Service, LIST_LINK *Table, BOOLEAN BySwAddress, const UINT8 *Address,
                     bool DynamicOnly) {
  UINTN removed = 0;
  for (ARP_CACHE_ENTRY *entry : ArpEntries(Table)) {
    if (DynamicOnly && entry->Static) continue;
    if (!Matches(Service, entry, BySwAddress, Address)) continue;
    ArpCacheRemove(&Service->Cache, Table, entry);
    ++removed;
  }
  return removed;
}

// Each record is the header, then the 4-byte IPv4 address, then the hardware address, then padding
// up to EntrySize. Size holds that full stride, so a reader can step from one record to the next
// with it.
VOID FillFindData(const ARP_SERVICE_DATA *Service, const ARP_CACHE_ENTRY *Entry, bool Deny, UINT8 *Out,
                  UINT32 EntrySize) {
  auto *data = reinterpret_cast<EFI_ARP_FIND_DATA *>(Out);
  data->Size = EntrySize;
  data->DenyFlag = Deny ? TRUE : FALSE;
  data->StaticFlag = Entry->Static ? TRUE : FALSE;
  data->HwAddressType = Service->HwType;
  data->SwAddressType = ARP_PROTOCOL_IPV4;
  data->HwAddressLength = UINT8(Service->HwAddressSize);
  data->SwAddressLength = ARP_IPV4_ADDRESS_SIZE;
  UINT8 *sw = Out + sizeof(EFI_ARP_FIND_DATA);
  // Clearing everything behind the header makes an address the entry lacks, and the padding, read
  // as zeros; the length fields above give full sizes even then.
  ZeroMem(sw, EntrySize - sizeof(EFI_ARP_FIND_DATA));
  if (Entry->HasSw) CopyMem(sw, Entry->SwAddress, ARP_IPV4_ADDRESS_SIZE);
  if (Entry->HasHw) CopyMem(sw + ARP_IPV4_ADDRESS_SIZE, Entry->HwAddress.Addr, Service->HwAddressSize);
}

}  // namespace

// A null ConfigData returns the child to the unconfigured state; otherwise the station address and
// timings are set. Parameters are checked before the TPL is raised, and nothing in the instance
// changes when a check fails.
EFI_STATUS EFIAPI ArpConfigure(EFI_ARP_PROTOCOL *This, EFI_ARP_CONFIG_DATA *ConfigData) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  if (ConfigData != nullptr && (ConfigData->SwAddressLength == 0 || ConfigData->StationAddress == nullptr))
    return EFI_INVALID_PARAMETER;
  // This service resolves IPv4 addresses only.
  if (ConfigData != nullptr &&
      (ConfigData->SwAddressType != ARP_PROTOCOL_IPV4 || ConfigData->SwAddressLength != ARP_IPV4_ADDRESS_SIZE))
    return EFI_UNSUPPORTED;
  ARP_INSTANCE_DATA *instance = ArpInstanceFromProtocol(This);
  {
    // The inner block ends the raised TPL before DpcDispatch, so deferred work queued by the
    // signalled callers runs at the level this function was called at.
    TplScope level(TPL_CALLBACK);
    if (ConfigData == nullptr) {
      // Unconfigured again: whoever still waits on this child is told now.
      if (instance->Configured) ArpCancelRequests(instance->Service, instance, nullptr, nullptr);
      instance->Configured = false;
      ZeroMem(instance->Station, sizeof(instance->Station));
    } else {
      // A configured child may change its timings under the same station address. Moving to
      // another address needs a reset with null first, which also cancels the requests made under
      // the old one.
      if (instance->Configured && CompareMem(instance->Station, ConfigData->StationAddress, ARP_IPV4_ADDRESS_SIZE) != 0)
        return EFI_ACCESS_DENIED;
      CopyMem(instance->Station, ConfigData->StationAddress, ARP_IPV4_ADDRESS_SIZE);
      // Zero in any of the three settings selects the default, so the stored values come from the
      // caller only when they are nonzero.
      instance->EntryTimeOut = ConfigData->EntryTimeOut != 0 ? ConfigData->EntryTimeOut : ARP_DEFAULT_ENTRY_TIMEOUT;
      instance->RetryCount = ConfigData->RetryCount != 0 ? ConfigData->RetryCount : ARP_DEFAULT_RETRY_COUNT;
      instance->RetryTimeOut = ConfigData->RetryTimeOut != 0 ? ConfigData->RetryTimeOut : ARP_DEFAULT_RETRY_TIMEOUT;
      instance->Configured = true;
    }
  }
  DpcDispatch();
  return EFI_SUCCESS;
}

// One call either adds a mapping that also answers waiting requests, or adds a deny entry for one
// address. The Resolved and Deny tables are both searched first, so that an address is not left
// allowed in one and refused in the other.
EFI_STATUS EFIAPI ArpAdd(EFI_ARP_PROTOCOL *This, BOOLEAN DenyFlag, VOID *TargetSwAddress, VOID *TargetHwAddress,
                         UINT32 TimeoutValue, BOOLEAN Overwrite) {
  if (This == nullptr || (TargetSwAddress == nullptr && TargetHwAddress == nullptr)) return EFI_INVALID_PARAMETER;
  // A mapping needs both addresses; a deny entry names exactly one.
  if (!DenyFlag && (TargetSwAddress == nullptr || TargetHwAddress == nullptr)) return EFI_INVALID_PARAMETER;
  if (DenyFlag && TargetSwAddress != nullptr && TargetHwAddress != nullptr) return EFI_INVALID_PARAMETER;
  ARP_INSTANCE_DATA *instance = ArpInstanceFromProtocol(This);
  ARP_SERVICE_DATA *service = instance->Service;
  const auto *sw = static_cast<const UINT8 *>(TargetSwAddress);
  const auto *hw = static_cast<const UINT8 *>(TargetHwAddress);
  {
    TplScope level(TPL_CALLBACK);
    if (!instance->Configured) return EFI_NOT_STARTED;

    // What the new entry would contradict: the same address in either table.
    ARP_CACHE *cache = &service->Cache;
    // Slot 0 is the clash in Resolved and slot 1 the one in Deny; the removals below rely on that
    // order. A mapping is looked up by its software address alone, and the hardware address is
    // used only for a deny entry that has no software address.
    ARP_CACHE_ENTRY *clash[2] = {
        sw != nullptr ? ArpCacheFindSw(&cache->Resolved, sw) : ArpCacheFindHw(cache, &cache->Resolved, hw),
        sw != nullptr ? ArpCacheFindSw(&cache->Deny, sw) : ArpCacheFindHw(cache, &cache->Deny, hw)};
    // This test comes before either removal, so a refused call leaves both tables as they were.
    if ((clash[0] != nullptr || clash[1] != nullptr) && !Overwrite) return EFI_ACCESS_DENIED;
    if (clash[0] != nullptr) ArpCacheRemove(cache, &cache->Resolved, clash[0]);
    if (clash[1] != nullptr) ArpCacheRemove(cache, &cache->Deny, clash[1]);

    if (DenyFlag) {
      if (ArpCacheAddDeny(cache, sw, hw, TimeoutValue) == nullptr) return EFI_OUT_OF_RESOURCES;
    } else {
      if (ArpCacheAddResolved(cache, sw, hw, TimeoutValue) == nullptr) return EFI_OUT_OF_RESOURCES;
      // Whoever waits for this address has its answer now.
      if (ARP_CACHE_ENTRY *pending = ArpCacheFindSw(&cache->Pending, sw)) {
        // The entry is unlinked, not removed, because ArpFinishPending still needs it: it answers
        // the entry's users and then frees it.
        ArpCacheUnlink(cache, &cache->Pending, pending);
        ArpFinishPending(service, pending, hw);
      }
    }
  }
  DpcDispatch();
  return EFI_SUCCESS;
}

// The matches are counted in a first pass and copied in a second. Both passes run under one raised
// TPL, so the tables cannot change between them and the buffer sized from the count fits exactly.
// Refresh takes effect during the first pass.
EFI_STATUS EFIAPI ArpFind(EFI_ARP_PROTOCOL *This, BOOLEAN BySwAddress, VOID *AddressBuffer, UINT32 *EntryLength,
                          UINT32 *EntryCount, EFI_ARP_FIND_DATA **Entries, BOOLEAN Refresh) {
  // A plain lookup has to ask for at least one result, while a refresh may ask for none. Entries
  // can't be used without its length and count, so those become mandatory with it.
  if (This == nullptr || (!Refresh && EntryLength == nullptr && EntryCount == nullptr)) return EFI_INVALID_PARAMETER;
  if (Entries != nullptr && (EntryLength == nullptr || EntryCount == nullptr)) return EFI_INVALID_PARAMETER;
  ARP_INSTANCE_DATA *instance = ArpInstanceFromProtocol(This);
  ARP_SERVICE_DATA *service = instance->Service;
  const auto *address = static_cast<const UINT8 *>(AddressBuffer);
  TplScope level(TPL_CALLBACK);
  if (!instance->Configured) return EFI_NOT_STARTED;

  LIST_LINK *tables[2] = {&service->Cache.Resolved, &service->Cache.Deny};
  UINT32 count = 0;
  for (LIST_LINK *table : tables) {
    for (ARP_CACHE_ENTRY *entry : ArpEntries(table)) {
      if (!Matches(service, entry, BySwAddress, address)) continue;
      ++count;
      // Refreshing gives a dynamic entry its whole lifetime again; static entries are left alone.
      if (Refresh && !entry->Static) entry->Remaining = entry->Lifetime;
    }
  }
  // The output parameters are still untouched on this path.
  if (count == 0) return EFI_NOT_FOUND;
  // Entries are laid end to end; rounding each up to the header's alignment keeps every
  // header in the buffer aligned for the caller.
  const UINT32 size = (UINT32(sizeof(EFI_ARP_FIND_DATA)) + ARP_IPV4_ADDRESS_SIZE + service->HwAddressSize + 3) & ~3u;
  // With 6-byte hardware addresses, the 12-byte header plus 4 plus 6 makes 22, and adding 3 and
  // masking the low two bits gives 24.
  if (EntryLength != nullptr) *EntryLength = size;
  if (EntryCount != nullptr) *EntryCount = count;
  // Without Entries the call is a size and count query, and no memory is allocated.
  if (Entries == nullptr) return EFI_SUCCESS;

  // count is bounded by the tables' limits, so the product is small.
  auto *out = static_cast<UINT8 *>(PoolAlloc(UINTN(count) * size));
  // Length and count have already been written here, but Entries has not, so after this error the
  // caller has no buffer to free.
  if (out == nullptr) return EFI_OUT_OF_RESOURCES;
  UINT8 *p = out;
  for (LIST_LINK *table : tables) {
    for (ARP_CACHE_ENTRY *entry : ArpEntries(table)) {
      if (!Matches(service, entry, BySwAddress, address)) continue;
      // Both tables share one entry type, so the deny flag is derived from which table is being
      // walked.
      FillFindData(service, entry, table == &service->Cache.Deny, p, size);
      p += size;
    }
  }
  *Entries = reinterpret_cast<EFI_ARP_FIND_DATA *>(out);
  return EFI_SUCCESS;
}

// Static entries are deleted too, and a null address deletes everything in both tables. Pending
// resolutions are not touched.
EFI_STATUS EFIAPI ArpDelete(EFI_ARP_PROTOCOL *This, BOOLEAN BySwAddress, VOID *AddressBuffer) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  ARP_INSTANCE_DATA *instance = ArpInstanceFromProtocol(This);
  ARP_SERVICE_DATA *service = instance->Service;
  const auto *address = static_cast<const UINT8 *>(AddressBuffer);
  TplScope level(TPL_CALLBACK);
  if (!instance->Configured) return EFI_NOT_STARTED;
  // The counts are added rather than joined by a logical or, so the second table is processed even
  // when the first had matches.
  UINTN removed = DeleteMatching(service, &service->Cache.Resolved, BySwAddress, address, false) +
                  DeleteMatching(service, &service->Cache.Deny, BySwAddress, address, false);
  return removed != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI ArpFlush(EFI_ARP_PROTOCOL *This) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  ARP_INSTANCE_DATA *instance = ArpInstanceFromProtocol(This);
  ARP_SERVICE_DATA *service = instance->Service;
  TplScope level(TPL_CALLBACK);
  if (!instance->Configured) return EFI_NOT_STARTED;
  // The null address makes the TRUE before it irrelevant; only the dynamic flag decides, so static
  // mappings and static deny entries survive a flush.
  UINTN removed = DeleteMatching(service, &service->Cache.Resolved, TRUE, nullptr, true) +
                  DeleteMatching(service, &service->Cache.Deny, TRUE, nullptr, true);
  return removed != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// EFI_SUCCESS means the hardware address is already in the buffer. EFI_NOT_READY means resolution
// is under way; if an event was given, the buffer is filled and the event signalled later, with
// zeros in the buffer if the attempt fails or is cancelled.
EFI_STATUS EFIAPI ArpRequest(EFI_ARP_PROTOCOL *This, VOID *TargetSwAddress, EFI_EVENT ResolvedEvent,
                             VOID *TargetHwAddress) {
  if (This == nullptr || TargetSwAddress == nullptr || TargetHwAddress == nullptr) return EFI_INVALID_PARAMETER;
  ARP_INSTANCE_DATA *instance = ArpInstanceFromProtocol(This);
  ARP_SERVICE_DATA *service = instance->Service;
  const auto *sw = static_cast<const UINT8 *>(TargetSwAddress);
  TplScope level(TPL_CALLBACK);
  if (!instance->Configured) return EFI_NOT_STARTED;

  // Addresses that need no resolution: the limited broadcast and the multicast groups.
  static constexpr UINT8 kLimitedBroadcast[ARP_IPV4_ADDRESS_SIZE] = {0xFF, 0xFF, 0xFF, 0xFF};
  if (CompareMem(sw, kLimitedBroadcast, ARP_IPV4_ADDRESS_SIZE) == 0) {
    CopyMem(TargetHwAddress, service->BroadcastMac.Addr, service->HwAddressSize);
    return EFI_SUCCESS;
  }
  // The mask keeps the top four bits, so first octets 224 to 239 match: 239 is 0xEF and gives
  // 0xE0, while 240 gives 0xF0 and goes on to normal resolution.
  if ((sw[0] & 0xF0) == 0xE0) {
    EFI_IP_ADDRESS ip;
    ZeroMem(&ip, sizeof(ip));
    CopyMem(ip.v4.Addr, sw, ARP_IPV4_ADDRESS_SIZE);
    EFI_MAC_ADDRESS mac;
    EFI_STATUS status = service->Mnp->McastIpToMac(service->Mnp, FALSE, &ip, &mac);
    // Only HwAddressSize bytes are copied, because EFI_MAC_ADDRESS is larger than the address and
    // the caller's buffer need not hold all of it.
    if (!EFI_ERROR(status)) CopyMem(TargetHwAddress, mac.Addr, service->HwAddressSize);
    return status;
  }
  ARP_CACHE *cache = &service->Cache;
  if (ArpCacheFindSw(&cache->Deny, sw) != nullptr) return EFI_ACCESS_DENIED;
  if (ARP_CACHE_ENTRY *entry = ArpCacheFindSw(&cache->Resolved, sw)) {
    // The deny check above covers the IPv4 address. A cached mapping can still lead to a hardware
    // address that is denied, so that is checked before it is handed out.
    if (ArpCacheDenied(cache, nullptr, entry->HwAddress.Addr)) return EFI_ACCESS_DENIED;
    CopyMem(TargetHwAddress, entry->HwAddress.Addr, service->HwAddressSize);
    return EFI_SUCCESS;
  }

  ARP_CACHE_ENTRY *pending = ArpCacheFindSw(&cache->Pending, sw);
  // This remembers whether the call created the entry. It decides both the clean-up on failure and
  // whether a request is sent.
  const bool fresh = pending == nullptr;
  if (fresh) {
    pending = NewPending(instance, sw);
    if (pending == nullptr) return EFI_OUT_OF_RESOURCES;
  }
  // Without an event there is nobody to notify, so no record is made, but the resolution is still
  // started.
  if (ResolvedEvent != nullptr) {
    ARP_USER_REQUEST *user = NewUser(instance, ResolvedEvent, TargetHwAddress);
    if (user == nullptr) {
      // An entry that existed before belongs to earlier callers and must stay; only one made by
      // this call is taken back.
      if (fresh) ArpCacheRemove(cache, &cache->Pending, pending);
      return EFI_OUT_OF_RESOURCES;
    }
    // ArpFinishPending takes users from the front, so adding at the tail answers them in the order
    // they asked.
    ListInsertTail(&pending->Users, &user->Link);
  }
  // One request on the wire per target; retries come from the timer. A failed send is
  // retried the same way.
  if (fresh) ArpSendRequest(service, pending);
  return EFI_NOT_READY;
}

// A null address or null event acts as a wildcard, so passing both as null cancels all of this
// child's requests. Other children waiting on the same address keep their requests.
EFI_STATUS EFIAPI ArpCancel(EFI_ARP_PROTOCOL *This, VOID *TargetSwAddress, EFI_EVENT ResolvedEvent) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  ARP_INSTANCE_DATA *instance = ArpInstanceFromProtocol(This);
  UINTN cancelled = 0;
  {
    // The TPL has to drop before DpcDispatch below, which is why the count is declared outside
    // this block.
    TplScope level(TPL_CALLBACK);
    if (!instance->Configured) return EFI_NOT_STARTED;
    cancelled = ArpCancelRequests(instance->Service, instance, static_cast<const UINT8 *>(TargetSwAddress),
                                  ResolvedEvent);
  }
  // The cancelled callers' deferred work has run when Cancel returns.
  DpcDispatch();
  return cancelled != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
}
