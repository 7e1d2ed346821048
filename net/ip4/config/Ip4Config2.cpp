// EFI_IP4_CONFIG2_PROTOCOL of an IPv4 service: the item table, the four members, and the
// record's set-up and cleanup, the setup form's included.
#include "net/ip4/config/Ip4Config2Dhcp.h"
#include "net/ip4/config/Ip4Config2FormAccess.h"
#include "net/ip4/config/Ip4Config2Hooks.h"
#include "net/ip4/config/Ip4Config2Instances.h"
#include "net/ip4/config/Ip4Config2Items.h"
#include "net/ip4/config/Ip4Config2Record.h"

namespace {

// The items SetData replays and the record stores, in index order.
constexpr EFI_IP4_CONFIG2_DATA_TYPE kSettableItems[] = {Ip4Config2DataTypePolicy, Ip4Config2DataTypeManualAddress,
                                                        Ip4Config2DataTypeGateway, Ip4Config2DataTypeDnsServer};

// The key of a watcher entry is the event itself, as Ip4Config2RegisterNotify inserts it, so no
// other context is needed to signal it.
EFI_STATUS EFIAPI SignalWatcher(NET_TOKEN_MAP *Map, NET_TOKEN_MAP_ITEM *Item, VOID *Context) {
  gBS->SignalEvent(static_cast<EFI_EVENT>(Item->MapKey));
  return EFI_SUCCESS;
}

// The completion the record holds until an exchange makes the real one.
VOID EFIAPI IgnoreEvent(EFI_EVENT Event, VOID *Context) {}

// Saves under the service's MacText, the same name Ip4CfgInitData loads from; the two have to stay
// alike for a record to be found again.
EFI_STATUS SaveRecord(IP4_CONFIG2_DATA *Config) {
  return Ip4CfgSaveRecord(Ip4CfgServiceOf(Config)->MacText, Config);
}

EFI_STATUS EFIAPI Ip4Config2SetData(EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE DataType,
                                    UINTN DataSize, VOID *Data) {
  if (This == nullptr || Data == nullptr) return EFI_INVALID_PARAMETER;
  // DataType indexes DataItem below, so the range check comes first. Out of range is
  // EFI_UNSUPPORTED here and in RegisterNotify, but EFI_NOT_FOUND in GetData and UnregisterNotify.
  if (DataType >= Ip4Config2DataTypeMaximum) return EFI_UNSUPPORTED;
  IP4_CONFIG2_DATA *config = Ip4CfgFromProtocol(This);
  // The DHCP notifications run at TPL_CALLBACK too, so none can change the items halfway through
  // this call.
  TplScope level(TPL_CALLBACK);
  IP4_CONFIG2_ITEM *item = &config->DataItem[DataType];
  if (item->Status == EFI_NOT_READY) return EFI_ACCESS_DENIED;
  // Interface information ends here: Ip4CfgInitItems gives it no SetHook.
  if (item->SetHook == nullptr) return EFI_WRITE_PROTECTED;

  EFI_STATUS status = item->SetHook(config, DataSize, Data);
  // EFI_ABORTED from a hook counts as success: the watchers are signalled and the caller gets
  // EFI_SUCCESS, only the save is skipped. Any other status goes back as it is, with neither
  // signal nor save.
  if (status != EFI_SUCCESS && status != EFI_ABORTED) return status;
  Ip4CfgSignalWatchers(item);
  // An unchanged value is not written again; a failed write keeps the old record.
  if (status == EFI_SUCCESS) SaveRecord(config);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Ip4Config2GetData(EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE DataType,
                                    UINTN *DataSize, VOID *Data) {
  // A null Data is accepted with a size of 0, which lets a caller ask for the size first.
  if (This == nullptr || DataSize == nullptr || (*DataSize != 0 && Data == nullptr)) return EFI_INVALID_PARAMETER;
  if (DataType >= Ip4Config2DataTypeMaximum) return EFI_NOT_FOUND;
  IP4_CONFIG2_DATA *config = Ip4CfgFromProtocol(This);
  TplScope level(TPL_CALLBACK);
  IP4_CONFIG2_ITEM *item = &config->DataItem[DataType];
  if (EFI_ERROR(item->Status)) return item->Status;
  if (item->GetHook != nullptr) return item->GetHook(config, DataSize, Data);

  // The caller's size is kept because *DataSize is overwritten with the needed one either way. For
  // an item of 8 bytes and a *DataSize of 4, the call sets 8 and returns EFI_BUFFER_TOO_SMALL; a
  // second call with 8 copies the value.
  const UINTN room = *DataSize;
  *DataSize = item->ValueSize;
  if (room < item->ValueSize) return EFI_BUFFER_TOO_SMALL;
  CopyMem(Data, item->Value, item->ValueSize);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Ip4Config2RegisterNotify(EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE DataType,
                                           EFI_EVENT Event) {
  if (This == nullptr || Event == nullptr) return EFI_INVALID_PARAMETER;
  if (DataType >= Ip4Config2DataTypeMaximum) return EFI_UNSUPPORTED;
  IP4_CONFIG2_DATA *config = Ip4CfgFromProtocol(This);
  TplScope level(TPL_CALLBACK);
  NET_TOKEN_MAP *watchers = &config->DataItem[DataType].Watchers;
  // An event can watch an item only once, but may watch several items, since each has its own map.
  if (TokenMapFindKey(watchers, Event) != nullptr) return EFI_ACCESS_DENIED;
  return EFI_ERROR(TokenMapInsertTail(watchers, Event, nullptr)) ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

EFI_STATUS EFIAPI Ip4Config2UnregisterNotify(EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE DataType,
                                             EFI_EVENT Event) {
  if (This == nullptr || Event == nullptr) return EFI_INVALID_PARAMETER;
  if (DataType >= Ip4Config2DataTypeMaximum) return EFI_NOT_FOUND;
  IP4_CONFIG2_DATA *config = Ip4CfgFromProtocol(This);
  TplScope level(TPL_CALLBACK);
  NET_TOKEN_MAP *watchers = &config->DataItem[DataType].Watchers;
  NET_TOKEN_MAP_ITEM *watcher = TokenMapFindKey(watchers, Event);
  if (watcher == nullptr) return EFI_NOT_FOUND;
  // Only the entry goes; the event is not closed here and remains the caller's.
  TokenMapRemoveItem(watchers, watcher, nullptr);
  return EFI_SUCCESS;
}

}  // namespace

VOID Ip4CfgInitItems(IP4_CONFIG2_DATA *Config) {
  for (IP4_CONFIG2_ITEM &item : Config->DataItem) {
    // Zeroing comes before TokenMapInit, whose work it would otherwise wipe out.
    item = {};
    item.Status = EFI_NOT_FOUND;
    TokenMapInit(&item.Watchers);
  }
  IP4_CONFIG2_ITEM *item = Config->DataItem;
  item[Ip4Config2DataTypeInterfaceInfo].GetHook = Ip4CfgGetIfInfoHook;
  item[Ip4Config2DataTypeInterfaceInfo].Flags = ITEM_FLAG_FIXED_SIZE | ITEM_FLAG_TRANSIENT;
  // Value points into the record itself, not to pool memory. ITEM_FLAG_FIXED_SIZE marks this, and
  // keeps Ip4CfgFreeItems from passing the address to PoolFree; the policy item works the same
  // way.
  item[Ip4Config2DataTypeInterfaceInfo].Value = &Config->IfInfo;
  item[Ip4Config2DataTypeInterfaceInfo].ValueSize = sizeof(Config->IfInfo);
  item[Ip4Config2DataTypeInterfaceInfo].Status = EFI_SUCCESS;

  Config->CurrentPolicy = Ip4Config2PolicyDhcp;
  item[Ip4Config2DataTypePolicy].SetHook = Ip4CfgSetPolicyHook;
  item[Ip4Config2DataTypePolicy].Flags = ITEM_FLAG_FIXED_SIZE;
  item[Ip4Config2DataTypePolicy].Value = &Config->CurrentPolicy;
  item[Ip4Config2DataTypePolicy].ValueSize = sizeof(Config->CurrentPolicy);
  item[Ip4Config2DataTypePolicy].Status = EFI_SUCCESS;

  // These three start with a null Value and EFI_NOT_FOUND: GetData reports that status, and the
  // replay in Ip4CfgInitData skips them, until a value is stored.
  item[Ip4Config2DataTypeManualAddress].SetHook = Ip4CfgSetManualAddressHook;
  item[Ip4Config2DataTypeGateway].SetHook = Ip4CfgSetGatewayHook;
  item[Ip4Config2DataTypeDnsServer].SetHook = Ip4CfgSetDnsHook;
}

VOID Ip4CfgFreeItems(IP4_CONFIG2_DATA *Config) {
  for (IP4_CONFIG2_ITEM &item : Config->DataItem) {
    if ((item.Flags & ITEM_FLAG_FIXED_SIZE) == 0) {
      PoolFree(item.Value);
      item.Value = nullptr;
      item.ValueSize = 0;
    }
    TokenMapClean(&item.Watchers);
  }
}

// Unlike Ip4CfgFreeItems, this resets the status and leaves the watchers registered, so the item
// can be set again.
VOID Ip4CfgClearItem(IP4_CONFIG2_ITEM *Item) {
  DEBUG_ASSERT((Item->Flags & ITEM_FLAG_FIXED_SIZE) == 0);
  PoolFree(Item->Value);
  Item->Status = EFI_NOT_FOUND;
  Item->Value = nullptr;
  Item->ValueSize = 0;
}

// An address that is stored but whose item is not EFI_SUCCESS does not count.
bool Ip4CfgHoldsStaticAddress(const IP4_CONFIG2_DATA *Config) {
  return Config->CurrentPolicy == Ip4Config2PolicyStatic &&
         Config->DataItem[Ip4Config2DataTypeManualAddress].Status == EFI_SUCCESS;
}

VOID Ip4CfgSignalWatchers(IP4_CONFIG2_ITEM *Item) { TokenMapIterate(&Item->Watchers, SignalWatcher, nullptr); }

EFI_STATUS Ip4CfgInitData(IP4_CONFIG2_DATA *Config) {
  IP4_SERVICE_DATA *service = Ip4CfgServiceOf(Config);
  Config->Signature = IP4_CONFIG2_SIGNATURE;
  Ip4CfgTakeInterfaceNumber(Config);
  Ip4CfgInitItems(Config);
  Ip4CfgBuildIfInfo(Config, service);

  EFI_STATUS status =
      gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, IgnoreEvent, nullptr, &Config->Dhcp4DoneEvent);
  if (EFI_ERROR(status)) {
    // Before InitDone the cleanup does nothing: the number is given back here.
    Config->Dhcp4DoneEvent = nullptr;
    Ip4CfgGiveInterfaceNumber(Config);
    return status;
  }
  // From here on a failing return leaves the clearing up to Ip4CfgCleanData.
  Config->InitDone = TRUE;

  status = Ip4CfgLoadRecord(service->MacText, Config);
  // On first use the defaults are written, with the DHCP policy. A failed write ends the set-up,
  // whereas SetData carries on.
  if (status == EFI_NOT_FOUND) status = SaveRecord(Config);
  if (EFI_ERROR(status)) return status;

  // The stored policy is in CurrentPolicy already: its replay changes nothing. Values the
  // hooks refuse stay in their items, unapplied.
  for (EFI_IP4_CONFIG2_DATA_TYPE type : kSettableItems) {
    IP4_CONFIG2_ITEM *item = &Config->DataItem[type];
    // The hook gets the item's own storage as Data, so it must finish reading Data before it frees
    // or replaces item->Value.
    if (item->Value != nullptr) item->SetHook(Config, item->ValueSize, item->Value);
  }
  Config->ConfigProtocol = {Ip4Config2SetData, Ip4Config2GetData, Ip4Config2RegisterNotify,
                            Ip4Config2UnregisterNotify};
  return Ip4CfgFormInstall(Config);
}

VOID Ip4CfgCleanData(IP4_CONFIG2_DATA *Config) {
  if (!Config->InitDone) return;
  // Stopping signals Dhcp4DoneEvent, so this precedes closing it. The completion held back
  // meanwhile may run as the level drops and close the event itself through Ip4CfgReleaseDhcp,
  // hence the null check that follows.
  if (Config->Dhcp4ChildHandle != nullptr) Ip4CfgStopDhcp(Config);
  if (Config->Dhcp4DoneEvent != nullptr) {
    gBS->CloseEvent(Config->Dhcp4DoneEvent);
    Config->Dhcp4DoneEvent = nullptr;
  }
  // A watch that never saw a DHCP4 service is still armed.
  if (Config->Dhcp4ServiceWatchKey != nullptr) {
    // The key, not the event pointer, tells whether the watch is open: Ip4CfgStartDhcp closes the
    // event but clears only the key, so testing the pointer would close it twice.
    gBS->CloseEvent(Config->Dhcp4ServiceWatch);
    Config->Dhcp4ServiceWatchKey = nullptr;
  }
  // Freed only after the exchange has stopped, since applying a lease stores DNS servers in the
  // items.
  Ip4CfgFreeItems(Config);
  Ip4CfgFormRemove(Config);
  Ip4CfgGiveInterfaceNumber(Config);
  Config->InitDone = FALSE;
}
