// The children of a service: lifecycle and configuration.
#include "net/ip4/Ip4Instance.h"

#include "net/ip4/Ip4Cast.h"
#include "net/ip4/Ip4Icmp.h"
#include "net/ip4/Ip4Igmp.h"
#include "net/ip4/Ip4Input.h"
#include "net/ip4/Ip4Link.h"
#include "net/ip4/Ip4Service.h"
#include "net/ip4/Ip4Tokens.h"
#include "net/ip4/Ip4Transmit.h"
#include "net/lib/NetAddress.h"

// Binds, reconfigures and tears down the children of an IPv4 service, and answers the protocol
// calls that read or change their setup. Each public call finds its instance from the protocol
// pointer, raises to TPL_CALLBACK and checks Phase before it touches shared state. Ip4Configure
// checks the caller's values, then Ip4InstanceBind takes references on an interface and a route
// set; Ip4InstanceReset gives them back, together with tokens and groups. Interfaces and the
// service's routes are reference counted because several instances may hold them, so every bind
// that fails part way must drop exactly what it took.
const EFI_IP4_PROTOCOL gIp4InstanceProtocol = {Ip4GetModeData, Ip4Configure, Ip4Groups, Ip4Routes,
                                               Ip4Transmit,    Ip4Receive,   Ip4Cancel, Ip4Poll};

namespace {

UINT32 HostAddress(const EFI_IPv4_ADDRESS &Address) { return ReadBigEndian32(Address.Addr); }

// Drops the fallback reference before the set itself, because the pointer to the fallback lives
// inside the set. Clearing RouteSet makes a second call do nothing.
VOID ReleaseRoutes(IP4_INSTANCE_DATA *Instance) {
  if (Instance->RouteSet == nullptr) return;
  if (Instance->RouteSet->Fallback != nullptr) Ip4RouteSetRelease(Instance->RouteSet->Fallback);
  Ip4RouteSetRelease(Instance->RouteSet);
  Instance->RouteSet = nullptr;
}

// The interface of a static address: an existing one with the same address and mask, or a
// new one, which the service then keeps on its list. One reference for the caller.
EFI_STATUS StaticInterface(IP4_SERVICE_DATA *IpSb, UINT32 Address, UINT32 Mask, IP4_LINK_IF **Interface) {
  if (IP4_LINK_IF *shared = Ip4FindInterfaceByConfig(IpSb, Address, Mask)) {
    shared->RefCnt++;
    *Interface = shared;
    return EFI_SUCCESS;
  }
  IP4_LINK_IF *fresh = Ip4LinkCreate(IpSb->MnpProtocol, IpSb->NicController, IpSb->DriverImage);
  if (fresh == nullptr) return EFI_OUT_OF_RESOURCES;
  // On the list first: its release takes it off again.
  ListInsertTail(&IpSb->InterfaceList, &fresh->ServiceLink);
  if (EFI_ERROR(Ip4LinkSetAddress(fresh, Address, Mask))) {
    Ip4LinkRelease(fresh, nullptr);
    return EFI_DEVICE_ERROR;
  }
  *Interface = fresh;
  return EFI_SUCCESS;
}

// The default address: the primary interface, and the service's routes behind the
// instance's own. An idle service starts looking for its address (DHCP), with the event that
// restarts the search when the link comes back. *CreatedLinkUp says whether this call made
// that event.
EFI_STATUS DefaultInterface(IP4_SERVICE_DATA *IpSb, IP4_ROUTE_SET *Routes, IP4_LINK_IF **Interface,
                            bool *CreatedLinkUp) {
  *CreatedLinkUp = false;
  // Checked before anything is created or started, so this failure leaves nothing to undo.
  if (IpSb->PrimaryInterface == nullptr || IpSb->PrimaryRoutes == nullptr) return EFI_DEVICE_ERROR;
  if (IpSb->ServiceState == ServiceIdle) {
    if (IpSb->LinkUpEvent == nullptr) {
      EFI_STATUS status =
          gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Ip4ServiceOnLinkUp, IpSb, &IpSb->LinkUpEvent);
      if (EFI_ERROR(status)) {
        IpSb->LinkUpEvent = nullptr;
        return status;
      }
      *CreatedLinkUp = true;
    }
    // The link-up event exists before the search starts, and a failed start closes it again.
    EFI_STATUS status = Ip4CfgStartDhcp(&IpSb->Config2);
    if (EFI_ERROR(status)) {
      gBS->CloseEvent(IpSb->LinkUpEvent);
      IpSb->LinkUpEvent = nullptr;
      return status;
    }
  }
  // References are taken last, when nothing can fail any more. That is why the caller, on an
  // error, frees its route set without looking at a fallback or an interface.
  IpSb->PrimaryInterface->RefCnt++;
  IpSb->PrimaryRoutes->RefCnt++;
  // This pointer owns the reference just taken on the service's routes; ReleaseRoutes gives it
  // back.
  Routes->Fallback = IpSb->PrimaryRoutes;
  *Interface = IpSb->PrimaryInterface;
  return EFI_SUCCESS;
}

// The groups Instance holds, as many as it joined, left on the service whatever the managed
// network says: the membership then stays, unjoined, with its MAC still received.
VOID ForgetGroups(IP4_INSTANCE_DATA *Instance) {
  // The results of the leaves are ignored: the array is freed next, so the instance ends with no
  // groups either way. The groups are stored in network order, hence the conversion for each call.
  for (UINT32 i = 0; i < Instance->JoinedGroupCount; ++i) Ip4IgmpLeave(Instance, NetToHost32(Instance->JoinedGroups[i]));
  PoolFree(Instance->JoinedGroups);
  Instance->JoinedGroups = nullptr;
  Instance->JoinedGroupCount = 0;
}

// A transmit whose frames could not be stopped still holds its wrap: it completes later,
// after the instance may be gone.
EFI_STATUS EFIAPI DetachSend(NET_TOKEN_MAP *Map, NET_TOKEN_MAP_ITEM *Item, VOID *Context) {
  // Cuts the wrap's pointer to the instance before the item leaves the map, since after that the
  // instance has no way to find the wrap.
  static_cast<IP4_TX_WRAP *>(Item->MapValue)->IpInstance = nullptr;
  TokenMapRemoveItem(Map, Item, nullptr);
  return EFI_SUCCESS;
}

// A child being destroyed: nothing may reach its record any more.
VOID DetachReceived(IP4_INSTANCE_DATA *Instance) {
  // Waiting datagrams belong to the instance's queue, so they are released here. Delivered ones,
  // further down, are only unlinked, because a consumer may still be reading them.
  for (NET_BUFFER *packet : LIST_RECORDS(&Instance->ReceivedQueue, NET_BUFFER, ListLink, NET_BUF_SIGNATURE)) {
    ListRemove(&packet->ListLink);
    PktBufRelease(packet);
  }
  Instance->ReceivedCount = 0;
  // Datagrams in consumers' hands stay valid until they are given back; their recycling then
  // frees them without the instance.
  TplScope level(TPL_NOTIFY);
  for (IP4_RX_WRAP *wrap : LIST_RECORDS(&Instance->DeliveredList, IP4_RX_WRAP, DeliveredLink, RECORD_NO_SIGNATURE)) {
    ListRemove(&wrap->DeliveredLink);
    // A link that points to itself can be removed once more without touching the instance's list,
    // whose head goes away with the record.
    ListInitHead(&wrap->DeliveredLink);
    wrap->IpInstance = nullptr;
  }
  // Must stay inside the TPL_NOTIFY scope above, which Ip4FreeSpareWrap requires of its caller.
  Ip4FreeSpareWrap(Instance);
  PoolFree(Instance->SpareSend);
  Instance->SpareSend = nullptr;
}

}  // namespace

VOID Ip4InstanceInit(IP4_SERVICE_DATA *IpSb, IP4_INSTANCE_DATA *Instance) {
  // Zeroing provides the null pointers and zero counts that later code relies on: a null
  // BoundInterface or RouteSet means there is nothing to release, so resetting a child that was
  // never configured skips those steps.
  ZeroMem(Instance, sizeof(*Instance));
  Instance->Signature = IP4_INSTANCE_SIGNATURE;
  Instance->ProtocolTable = gIp4InstanceProtocol;
  Instance->Phase = Ip4InstanceUnconfigured;
  Instance->Service = IpSb;
  // List links are initialised as well as list heads, so that an instance on no list has links
  // pointing to themselves rather than null ones.
  ListInitHead(&Instance->ChildLink);
  ListInitHead(&Instance->ReceivedQueue);
  ListInitHead(&Instance->DeliveredList);
  ListInitHead(&Instance->InterfaceLink);
  TokenMapInit(&Instance->PendingReceives);
  TokenMapInit(&Instance->PendingSends);
  // The lock works at TPL_NOTIFY, the same level DetachReceived raises to before it walks
  // DeliveredList.
  LockInit(&Instance->DeliveredLock, TPL_NOTIFY);
}

bool Ip4StationConfigValid(UINT32 Address, UINT32 Mask) {
  if (Mask == 0) return Address == 0;
  if (MaskToPrefix(Mask) == IP4_MASK_NOT_CONTIGUOUS) return false;
  if (AddressClass(Address) > IP4_ADDR_CLASSC) return false;
  const UINT32 host = Address & ~Mask;
  return host != 0 && host != ~Mask;
}

EFI_STATUS Ip4InstanceHoldArp(IP4_INSTANCE_DATA *Instance, BOOLEAN Hold) {
  const IP4_LINK_IF *interface = Instance->BoundInterface;
  // An interface without ARP has nothing to hold, which counts as success so that binding and
  // reset need no special case.
  if (interface == nullptr || interface->ArpProtocol == nullptr) return EFI_SUCCESS;
  const EFI_HANDLE agent = Instance->Service->DriverImage;
  // Closing names the same agent and controller handles as the open below; the firmware finds the
  // open entry by them.
  if (!Hold) return gBS->CloseProtocol(interface->ArpChild, &gEfiArpProtocolGuid, agent, Instance->ChildHandle);
  VOID *arp = nullptr;
  return gBS->OpenProtocol(interface->ArpChild, &gEfiArpProtocolGuid, &arp, agent, Instance->ChildHandle,
                           EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
}

EFI_STATUS Ip4InstanceBind(IP4_INSTANCE_DATA *Instance, const EFI_IP4_CONFIG_DATA *Config) {
  IP4_SERVICE_DATA *service = Instance->Service;
  // A configured instance keeps its interface, routes and groups. The new settings are stored only
  // once the tokens are cancelled, so on a failure the old ConfigData stays in force.
  if (Instance->Phase == Ip4InstanceConfigured) {
    if (EFI_ERROR(Ip4CancelTokens(Instance, nullptr))) return EFI_DEVICE_ERROR;
    Instance->ConfigData = *Config;
    return EFI_SUCCESS;
  }

  // The route set comes first because DefaultInterface writes the fallback into it and the static
  // path inserts a route into it.
  IP4_ROUTE_SET *routes = Ip4RouteSetCreate();
  if (routes == nullptr) return EFI_OUT_OF_RESOURCES;
  IP4_LINK_IF *interface = nullptr;
  bool createdLinkUp = false;
  EFI_STATUS status;
  if (Config->UseDefaultAddress) {
    status = DefaultInterface(service, routes, &interface, &createdLinkUp);
  } else {
    const UINT32 address = HostAddress(Config->StationAddress);
    const UINT32 mask = HostAddress(Config->SubnetMask);
    status = StaticInterface(service, address, mask, &interface);
    if (!EFI_ERROR(status)) {
      status = Ip4RouteInsert(routes, address & mask, mask, 0);
      if (EFI_ERROR(status)) Ip4LinkRelease(interface, nullptr);
    }
  }
  if (EFI_ERROR(status)) {
    Ip4RouteSetRelease(routes);  // its fallback reference is taken only on success
    return status;
  }

  // Set before the ARP open because Ip4InstanceHoldArp reads BoundInterface; on failure both
  // fields are cleared again below.
  Instance->BoundInterface = interface;
  Instance->RouteSet = routes;
  status = Ip4InstanceHoldArp(Instance, TRUE);
  if (EFI_ERROR(status)) {
    Instance->BoundInterface = nullptr;
    Ip4LinkRelease(interface, Instance);
    ReleaseRoutes(Instance);
    if (createdLinkUp) {
      gBS->CloseEvent(service->LinkUpEvent);
      service->LinkUpEvent = nullptr;
    }
    return status;
  }
  // Joining the interface's list, storing the settings and changing Phase wait until nothing can
  // fail, so the error paths above never have to unlink the instance.
  ListInsertTail(&interface->IpInstances, &Instance->InterfaceLink);
  Instance->ConfigData = *Config;
  Instance->Phase = Ip4InstanceConfigured;
  // EFI_NO_MAPPING here is not a failed bind: the instance is configured, holds its references and
  // is waiting for the address.
  return Config->UseDefaultAddress && !interface->Configured ? EFI_NO_MAPPING : EFI_SUCCESS;
}

EFI_STATUS Ip4InstanceReset(IP4_INSTANCE_DATA *Instance) {
  EFI_STATUS status = EFI_SUCCESS;
  // A failure is remembered but does not stop the teardown. Tokens and groups go first, while the
  // instance still has its interface and routes.
  if (EFI_ERROR(Ip4CancelTokens(Instance, nullptr))) status = EFI_DEVICE_ERROR;
  if (EFI_ERROR(Ip4InstanceJoinLeave(Instance, FALSE, nullptr))) status = EFI_DEVICE_ERROR;
  // Clears whatever the leave above did not get to, since that one stops at the first group that
  // fails.
  ForgetGroups(Instance);

  if (IP4_LINK_IF *interface = Instance->BoundInterface) {
    // Unlinked while the instance's reference still keeps the interface, and with it the list
    // head, alive.
    ListRemove(&Instance->InterfaceLink);
    ListInitHead(&Instance->InterfaceLink);
    // A child being destroyed let go of ARP before its handle went.
    if (Instance->Phase != Ip4InstanceDestroying) Ip4InstanceHoldArp(Instance, FALSE);
    Ip4LinkRelease(interface, Instance);
    Instance->BoundInterface = nullptr;
  }
  ReleaseRoutes(Instance);
  PoolFree(Instance->ExportedRoutes);
  Instance->ExportedRoutes = nullptr;
  Instance->ExportedRouteCount = 0;

  // Detaching comes before the maps are cleaned: a send left over from the cancel is reachable
  // only through its map item.
  TokenMapIterate(&Instance->PendingSends, DetachSend, nullptr);
  TokenMapClean(&Instance->PendingReceives);
  TokenMapClean(&Instance->PendingSends);
  if (Instance->Phase == Ip4InstanceDestroying) DetachReceived(Instance);
  // A child being destroyed keeps its phase, so Ip4Configure goes on refusing to configure it.
  if (Instance->Phase == Ip4InstanceConfigured) Instance->Phase = Ip4InstanceUnconfigured;
  return status;
}

EFI_STATUS Ip4InstanceJoinLeave(IP4_INSTANCE_DATA *Instance, BOOLEAN Join, const UINT32 *Group) {
  UINT32 *groups = Instance->JoinedGroups;
  const UINT32 count = Instance->JoinedGroupCount;
  if (Join) {
    for (UINT32 i = 0; i < count; ++i)
      if (groups[i] == *Group) return EFI_ALREADY_STARTED;
    // The larger array is allocated before the IGMP join and installed after it. Running out of
    // memory therefore leaves no membership without a record, and a failed join leaves the old
    // array untouched.
    auto *grown = static_cast<UINT32 *>(PoolAlloc((UINTN(count) + 1) * sizeof(UINT32)));
    if (grown == nullptr) return EFI_OUT_OF_RESOURCES;
    CopyMem(grown, groups, UINTN(count) * sizeof(UINT32));
    grown[count] = *Group;
    if (EFI_ERROR(Ip4IgmpJoin(Instance, NetToHost32(*Group)))) {
      PoolFree(grown);
      return EFI_DEVICE_ERROR;
    }
    PoolFree(groups);
    Instance->JoinedGroups = grown;
    Instance->JoinedGroupCount = count + 1;
    return EFI_SUCCESS;
  }

  // Runs from the end so that closing a gap moves only entries already visited. A failed leave
  // returns at once, with the remaining groups still recorded.
  for (UINT32 i = count; i-- > 0;) {
    if (Group != nullptr && groups[i] != *Group) continue;
    if (EFI_ERROR(Ip4IgmpLeave(Instance, NetToHost32(groups[i])))) return EFI_DEVICE_ERROR;
    // Closes the gap: leaving B from {A, B, C} has i = 1, moves 3 - 1 - 1 = 1 entry and leaves {A,
    // C}. For the last entry nothing is moved.
    CopyMem(&groups[i], &groups[i + 1], UINTN(Instance->JoinedGroupCount - i - 1) * sizeof(UINT32));
    if (--Instance->JoinedGroupCount == 0) {
      PoolFree(groups);
      Instance->JoinedGroups = nullptr;
    }
    // One match is enough, because a join refuses a group that is already in the array.
    if (Group != nullptr) return EFI_SUCCESS;
  }
  return Group != nullptr ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS EFIAPI Ip4GetModeData(EFI_IP4_PROTOCOL *This, EFI_IP4_MODE_DATA *Ip4ModeData,
                                 EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData, EFI_SIMPLE_NETWORK_MODE *SnpModeData) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  IP4_INSTANCE_DATA *instance = Ip4InstanceFromProtocol(This);
  IP4_SERVICE_DATA *service = instance->Service;
  TplScope level(TPL_CALLBACK);
  if (Ip4ModeData != nullptr) {
    EFI_IP4_MODE_DATA &mode = *Ip4ModeData;
    mode.IsStarted = instance->Phase == Ip4InstanceConfigured;
    mode.ConfigData = instance->ConfigData;
    mode.IsConfigured = FALSE;
    mode.GroupCount = instance->JoinedGroupCount;
    // Points at the instance's own array rather than a copy; the next successful join replaces
    // that array, and leaving the last group frees it.
    mode.GroupTable = reinterpret_cast<EFI_IPv4_ADDRESS *>(instance->JoinedGroups);
    mode.RouteCount = 0;
    mode.RouteTable = nullptr;
    mode.IcmpTypeCount = IP4_ICMP_SUPPORTED_TYPE_COUNT;
    mode.IcmpTypeList = const_cast<EFI_IP4_ICMP_TYPE *>(Ip4IcmpSupportedTypes);
    mode.MaxPacketSize = service->PayloadMax;
    if (mode.IsStarted) {
      const IP4_LINK_IF *interface = instance->BoundInterface;
      // The copied settings hold what the caller asked for; the interface holds the address in
      // use, which matters for an instance on the default address.
      WriteBigEndian32(mode.ConfigData.StationAddress.Addr, interface->LocalAddress);
      WriteBigEndian32(mode.ConfigData.SubnetMask.Addr, interface->Netmask);
      mode.IsConfigured = interface->Configured;
      // The exported table belongs to the instance and is rebuilt on each call while configured,
      // so a RouteTable from an earlier call is no longer valid after this. The fields are cleared
      // first so that a failed export leaves no stale pointer.
      PoolFree(instance->ExportedRoutes);
      instance->ExportedRoutes = nullptr;
      instance->ExportedRouteCount = 0;
      EFI_STATUS status = Ip4RouteSetExport(instance->RouteSet, &instance->ExportedRoutes, &instance->ExportedRouteCount);
      if (EFI_ERROR(status)) return status;
      mode.RouteCount = instance->ExportedRouteCount;
      mode.RouteTable = instance->ExportedRoutes;
    }
  }
  return service->MnpProtocol->GetModeData(service->MnpProtocol, MnpConfigData, SnpModeData);
}

EFI_STATUS EFIAPI Ip4Configure(EFI_IP4_PROTOCOL *This, EFI_IP4_CONFIG_DATA *IpConfigData) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  IP4_INSTANCE_DATA *instance = Ip4InstanceFromProtocol(This);
  IP4_SERVICE_DATA *service = instance->Service;
  TplScope level(TPL_CALLBACK);
  // Handled before the phase check, so a child being destroyed can still be reset.
  if (IpConfigData == nullptr) {
    const EFI_STATUS status = Ip4InstanceReset(instance);
    Ip4ServiceApplyMnpSettings(service, FALSE);
    return status;
  }
  // A child on its way out takes no configuration.
  if (instance->Phase == Ip4InstanceDestroying) return EFI_NOT_STARTED;

  const EFI_IP4_CONFIG_DATA &config = *IpConfigData;
  const UINT32 address = HostAddress(config.StationAddress);
  const UINT32 mask = HostAddress(config.SubnetMask);
  if (!config.UseDefaultAddress && !Ip4StationConfigValid(address, mask)) return EFI_INVALID_PARAMETER;
  // A configured instance may change its other settings but not its kind of address, nor a static
  // address or mask; those need a reset first.
  if (instance->Phase == Ip4InstanceConfigured) {
    const EFI_IP4_CONFIG_DATA &current = instance->ConfigData;
    if (config.UseDefaultAddress != current.UseDefaultAddress) return EFI_ALREADY_STARTED;
    if (!config.UseDefaultAddress && (address != HostAddress(current.StationAddress) ||
                                      mask != HostAddress(current.SubnetMask)))
      return EFI_ALREADY_STARTED;
    // Answered before the bind, so an instance still waiting for its address keeps its tokens and
    // old settings.
    if (config.UseDefaultAddress && !instance->BoundInterface->Configured) return EFI_NO_MAPPING;
  }
  const EFI_STATUS status = Ip4InstanceBind(instance, &config);
  // Applied whatever the bind returned, as it is after a reset.
  Ip4ServiceApplyMnpSettings(service, FALSE);
  return status;
}

EFI_STATUS EFIAPI Ip4Groups(EFI_IP4_PROTOCOL *This, BOOLEAN JoinFlag, EFI_IPv4_ADDRESS *GroupAddress) {
  // A null group is allowed only for a leave, where it means every group.
  if (This == nullptr || (JoinFlag && GroupAddress == nullptr)) return EFI_INVALID_PARAMETER;
  if (GroupAddress != nullptr && !Ip4IsMulticast(HostAddress(*GroupAddress))) return EFI_INVALID_PARAMETER;
  IP4_INSTANCE_DATA *instance = Ip4InstanceFromProtocol(This);
  TplScope level(TPL_CALLBACK);
  if (instance->Phase != Ip4InstanceConfigured) return EFI_NOT_STARTED;
  if (Ip4InstanceWaitsForAddress(instance)) return EFI_NO_MAPPING;
  UINT32 group = 0;
  // Copied byte for byte, without conversion, to match the network order of JoinedGroups.
  if (GroupAddress != nullptr) CopyMem(&group, GroupAddress->Addr, sizeof(group));
  return Ip4InstanceJoinLeave(instance, JoinFlag, GroupAddress != nullptr ? &group : nullptr);
}

EFI_STATUS EFIAPI Ip4Routes(EFI_IP4_PROTOCOL *This, BOOLEAN DeleteRoute, EFI_IPv4_ADDRESS *SubnetAddress,
                            EFI_IPv4_ADDRESS *SubnetMask, EFI_IPv4_ADDRESS *GatewayAddress) {
  if (This == nullptr || SubnetAddress == nullptr || SubnetMask == nullptr || GatewayAddress == nullptr)
    return EFI_INVALID_PARAMETER;
  IP4_INSTANCE_DATA *instance = Ip4InstanceFromProtocol(This);
  TplScope level(TPL_CALLBACK);
  if (instance->Phase != Ip4InstanceConfigured) return EFI_NOT_STARTED;
  if (Ip4InstanceWaitsForAddress(instance)) return EFI_NO_MAPPING;

  const UINT32 subnet = HostAddress(*SubnetAddress);
  const UINT32 mask = HostAddress(*SubnetMask);
  const UINT32 gateway = HostAddress(*GatewayAddress);
  if (MaskToPrefix(mask) == IP4_MASK_NOT_CONTIGUOUS) return EFI_INVALID_PARAMETER;
  const IP4_LINK_IF *interface = instance->BoundInterface;
  if (gateway != 0 && (((gateway ^ interface->LocalAddress) & interface->Netmask) != 0 ||
                       Ip4IsBroadcastCast(Ip4AddressCastOnInterface(gateway, interface))))
    return EFI_INVALID_PARAMETER;
  // Changes go to the instance's own route set, so the service's fallback routes stay as they are
  // for the other instances.
  return DeleteRoute ? Ip4RouteRemove(instance->RouteSet, subnet, mask, gateway)
                     : Ip4RouteInsert(instance->RouteSet, subnet, mask, gateway);
}
