// The items' hooks: each checks a new value in the order its status is decided, then applies
// it to the service.
#include "net/ip4/config/Ip4Config2Hooks.h"

#include "net/ip4/config/Ip4Config2Address.h"
#include "net/ip4/config/Ip4Config2Items.h"
#include "net/lib/NetAddress.h"

namespace {

constexpr UINTN kAddressSize = sizeof(EFI_IPv4_ADDRESS);
constexpr UINTN kManualAddressSize = sizeof(EFI_IP4_CONFIG2_MANUAL_ADDRESS);

// The Index-th address of a list in network order, in host order.
UINT32 AddressAt(const VOID *List, UINTN Index) {
  return ReadBigEndian32(static_cast<const UINT8 *>(List) + Index * kAddressSize);
}

// Every address unicast under its class's mask, and none twice.
bool UnicastAndDistinct(const VOID *List, UINTN Count) {
  for (UINTN i = 0; i < Count; ++i) {
    const UINT32 address = AddressAt(List, i);
    if (!IsUnicastAddress(address, 0)) return false;
    for (UINTN later = i + 1; later < Count; ++later)
      if (AddressAt(List, later) == address) return false;
  }
  return true;
}

bool InList(const VOID *List, UINTN Count, UINT32 Address) {
  for (UINTN i = 0; i < Count; ++i)
    if (AddressAt(List, i) == Address) return true;
  return false;
}

// The buffer a new list of Size bytes goes into: the item's own when the count is the same,
// else a new one (null without memory).
VOID *ListBuffer(IP4_CONFIG2_ITEM *Item, UINTN Size) {
  return Size == Item->ValueSize ? Item->Value : PoolAlloc(Size);
}

// Puts a list of Size bytes into the item, whose value Buffer replaces.
VOID StoreList(IP4_CONFIG2_ITEM *Item, VOID *Buffer, UINTN Size, const VOID *Data) {
  if (Buffer != Item->Value) {
    PoolFree(Item->Value);
    Item->Value = Buffer;
  }
  CopyMem(Buffer, Data, Size);
  Item->Status = EFI_SUCCESS;
  Item->ValueSize = Size;
}

// The 32 prefix lists from /32 down to /0, each in its own order.
VOID ExportRoutes(const IP4_ROUTE_SET *Routes, UINT8 *Table) {
  for (INTN prefix = IP4_MASK_MAX; prefix >= 0; --prefix) {
    for (const IP4_ROUTE_ITEM *route :
         LIST_RECORDS(&Routes->ByPrefix[prefix], IP4_ROUTE_ITEM, PrefixLink, RECORD_NO_SIGNATURE)) {
      EFI_IP4_ROUTE_TABLE entry;
      WriteBigEndian32(entry.SubnetAddress.Addr, route->DestAddr & route->Mask);
      WriteBigEndian32(entry.SubnetMask.Addr, route->Mask);
      WriteBigEndian32(entry.GatewayAddress.Addr, route->Gateway);
      CopyMem(Table, &entry, sizeof(entry));
      Table += sizeof(entry);
    }
  }
}

}  // namespace

EFI_STATUS Ip4CfgSetPolicyHook(IP4_CONFIG2_DATA *Config, UINTN DataSize, VOID *Data) {
  if (DataSize != sizeof(UINT32)) return EFI_BAD_BUFFER_SIZE;
  const UINT32 policy = ReadUnaligned32(Data);
  if (policy >= Ip4Config2PolicyMax) return EFI_INVALID_PARAMETER;
  if (policy == Config->CurrentPolicy) return EFI_ABORTED;

  if (policy == Ip4Config2PolicyDhcp) {
    constexpr EFI_IP4_CONFIG2_DATA_TYPE kStatic[] = {Ip4Config2DataTypeManualAddress, Ip4Config2DataTypeGateway,
                                                     Ip4Config2DataTypeDnsServer};
    for (EFI_IP4_CONFIG2_DATA_TYPE type : kStatic) {
      Ip4CfgClearItem(&Config->DataItem[type]);
      Ip4CfgSignalWatchers(&Config->DataItem[type]);
    }
  } else {
    if (Config->Dhcp4ChildHandle != nullptr) Ip4CfgStopDhcp(Config);
    if (Config->Dhcp4DoneEvent != nullptr) {
      gBS->CloseEvent(Config->Dhcp4DoneEvent);
      Config->Dhcp4DoneEvent = nullptr;
    }
  }
  Ip4CfgApplyPolicyChange(Ip4CfgServiceOf(Config), policy);
  Config->CurrentPolicy = policy;
  return EFI_SUCCESS;
}

EFI_STATUS Ip4CfgSetManualAddressHook(IP4_CONFIG2_DATA *Config, UINTN DataSize, VOID *Data) {
  IP4_CONFIG2_ITEM *item = &Config->DataItem[Ip4Config2DataTypeManualAddress];
  DEBUG_ASSERT(item->Status != EFI_NOT_READY);
  if (DataSize == 0 || DataSize % kManualAddressSize != 0) return EFI_BAD_BUFFER_SIZE;
  if (Config->CurrentPolicy != Ip4Config2PolicyStatic) return EFI_WRITE_PROTECTED;
  // Only the first entry is applied; one the link cannot take would leave the item applying
  // for ever.
  const UINT32 address = AddressAt(Data, 0);
  const UINT32 mask = AddressAt(Data, 1);
  if (!Ip4CfgAddressUsable(address, mask)) return EFI_INVALID_PARAMETER;

  VOID *copy = PoolAllocCopy(DataSize, Data);
  if (copy == nullptr) return EFI_OUT_OF_RESOURCES;
  PoolFree(item->Value);
  item->Status = EFI_NOT_READY;
  item->Value = copy;
  item->ValueSize = DataSize;

  IP4_SERVICE_DATA *service = Ip4CfgServiceOf(Config);
  service->RebuildPending = TRUE;
  if (!EFI_ERROR(Ip4CfgSetDefaultInterfaceAddress(service, address, mask))) {
    item->Status = EFI_SUCCESS;
    // The interface was made anew with a route set of its own: the gateways set before
    // would have lost their default routes. A stored list is replayed after the address and
    // checked then; until it is, it may hold what the gateway hook refuses.
    const IP4_CONFIG2_ITEM *gateways = &Config->DataItem[Ip4Config2DataTypeGateway];
    const UINTN count = gateways->ValueSize / kAddressSize;
    if (gateways->Status == EFI_SUCCESS && UnicastAndDistinct(gateways->Value, count))
      for (UINTN i = 0; i < count; ++i) Ip4RouteInsert(service->PrimaryRoutes, 0, 0, AddressAt(gateways->Value, i));
  } else {
    PoolFree(copy);
    item->Value = nullptr;
  }
  return EFI_SUCCESS;
}

EFI_STATUS Ip4CfgSetGatewayHook(IP4_CONFIG2_DATA *Config, UINTN DataSize, VOID *Data) {
  IP4_CONFIG2_ITEM *item = &Config->DataItem[Ip4Config2DataTypeGateway];
  if (DataSize == 0 || DataSize % kAddressSize != 0) return EFI_BAD_BUFFER_SIZE;
  if (Config->CurrentPolicy != Ip4Config2PolicyStatic) return EFI_WRITE_PROTECTED;
  const UINTN count = DataSize / kAddressSize;
  if (!UnicastAndDistinct(Data, count)) return EFI_INVALID_PARAMETER;
  VOID *buffer = ListBuffer(item, DataSize);
  if (buffer == nullptr) return EFI_OUT_OF_RESOURCES;

  IP4_ROUTE_SET *routes = Ip4CfgServiceOf(Config)->PrimaryRoutes;
  if (routes != nullptr) {
    for (UINTN i = 0; i < item->ValueSize / kAddressSize; ++i) Ip4RouteRemove(routes, 0, 0, AddressAt(item->Value, i));
    for (UINTN i = 0; i < count; ++i) Ip4RouteInsert(routes, 0, 0, AddressAt(Data, i));
  }
  StoreList(item, buffer, DataSize, Data);
  return EFI_SUCCESS;
}

EFI_STATUS Ip4CfgSetDnsHook(IP4_CONFIG2_DATA *Config, UINTN DataSize, VOID *Data) {
  if (Config->CurrentPolicy != Ip4Config2PolicyStatic) return EFI_WRITE_PROTECTED;
  return Ip4CfgStoreDnsList(Config, DataSize, Data);
}

EFI_STATUS Ip4CfgStoreDnsList(IP4_CONFIG2_DATA *Config, UINTN DataSize, const VOID *Data) {
  IP4_CONFIG2_ITEM *item = &Config->DataItem[Ip4Config2DataTypeDnsServer];
  if (DataSize == 0 || DataSize % kAddressSize != 0) return EFI_BAD_BUFFER_SIZE;
  const UINTN count = DataSize / kAddressSize;
  VOID *buffer = ListBuffer(item, DataSize);
  if (buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  if (!UnicastAndDistinct(Data, count)) {
    if (buffer != item->Value) PoolFree(buffer);
    return EFI_INVALID_PARAMETER;
  }
  // The same servers in another order are the same list.
  bool changed = DataSize != item->ValueSize;
  for (UINTN i = 0; i < count && !changed; ++i)
    changed = !InList(item->Value, item->ValueSize / kAddressSize, AddressAt(Data, i));
  if (!changed) {
    item->Status = EFI_SUCCESS;
    return EFI_ABORTED;
  }
  StoreList(item, buffer, DataSize, Data);
  return EFI_SUCCESS;
}

EFI_STATUS Ip4CfgGetIfInfoHook(IP4_CONFIG2_DATA *Config, UINTN *DataSize, VOID *Data) {
  const IP4_SERVICE_DATA *service = Ip4CfgServiceOf(Config);
  const IP4_ROUTE_SET *routes = service->PrimaryRoutes;
  const UINTN routeCount = routes != nullptr ? routes->RouteCount : 0;
  const UINTN need = sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO) + routeCount * sizeof(EFI_IP4_ROUTE_TABLE);
  if (*DataSize < need) {
    *DataSize = need;
    return EFI_BUFFER_TOO_SMALL;
  }

  // Built aside: the caller's buffer may have any alignment.
  EFI_IP4_CONFIG2_INTERFACE_INFO info = Config->IfInfo;
  if (service->PrimaryInterface != nullptr) {
    WriteBigEndian32(info.StationAddress.Addr, service->PrimaryInterface->LocalAddress);
    WriteBigEndian32(info.SubnetMask.Addr, service->PrimaryInterface->Netmask);
  }
  auto *bytes = static_cast<UINT8 *>(Data);
  if (routes != nullptr) {
    info.RouteTableSize = UINT32(routeCount);
    info.RouteTable = reinterpret_cast<EFI_IP4_ROUTE_TABLE *>(bytes + sizeof(info));
    ExportRoutes(routes, bytes + sizeof(info));
  }
  CopyMem(bytes, &info, sizeof(info));
  return EFI_SUCCESS;
}
