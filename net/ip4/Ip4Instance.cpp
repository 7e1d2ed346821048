// The children of a service. INCOMPLETE: see Ip4Instance.h.
#include "net/ip4/Ip4Instance.h"

#include "net/ip4/Ip4Link.h"

namespace {

EFI_STATUS EFIAPI Ip4GetModeData(EFI_IP4_PROTOCOL *This, EFI_IP4_MODE_DATA *Ip4ModeData,
                                 EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData, EFI_SIMPLE_NETWORK_MODE *SnpModeData) {
  return This == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI Ip4Configure(EFI_IP4_PROTOCOL *This, EFI_IP4_CONFIG_DATA *IpConfigData) {
  return This == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI Ip4Groups(EFI_IP4_PROTOCOL *This, BOOLEAN JoinFlag, EFI_IPv4_ADDRESS *GroupAddress) {
  return This == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI Ip4Routes(EFI_IP4_PROTOCOL *This, BOOLEAN DeleteRoute, EFI_IPv4_ADDRESS *SubnetAddress,
                            EFI_IPv4_ADDRESS *SubnetMask, EFI_IPv4_ADDRESS *GatewayAddress) {
  return This == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI Ip4Transmit(EFI_IP4_PROTOCOL *This, EFI_IP4_COMPLETION_TOKEN *Token) {
  return This == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI Ip4Receive(EFI_IP4_PROTOCOL *This, EFI_IP4_COMPLETION_TOKEN *Token) {
  return This == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI Ip4Cancel(EFI_IP4_PROTOCOL *This, EFI_IP4_COMPLETION_TOKEN *Token) {
  return This == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI Ip4Poll(EFI_IP4_PROTOCOL *This) { return This == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED; }

// A receive token that will not be completed with a datagram.
EFI_STATUS EFIAPI AbortToken(NET_TOKEN_MAP *Map, NET_TOKEN_MAP_ITEM *Item, VOID *Context) {
  auto *token = static_cast<EFI_IP4_COMPLETION_TOKEN *>(TokenMapRemoveItem(Map, Item, nullptr));
  token->Status = EFI_ABORTED;
  token->Packet.RxData = nullptr;
  gBS->SignalEvent(token->Event);
  return EFI_SUCCESS;
}

}  // namespace

const EFI_IP4_PROTOCOL gIp4InstanceProtocol = {Ip4GetModeData, Ip4Configure, Ip4Groups, Ip4Routes,
                                               Ip4Transmit,    Ip4Receive,   Ip4Cancel, Ip4Poll};

VOID Ip4InstanceInit(IP4_SERVICE_DATA *IpSb, IP4_INSTANCE_DATA *Instance) {
  ZeroMem(Instance, sizeof(*Instance));
  Instance->Signature = IP4_INSTANCE_SIGNATURE;
  Instance->ProtocolTable = gIp4InstanceProtocol;
  Instance->Phase = Ip4InstanceUnconfigured;
  Instance->Service = IpSb;
  ListInitHead(&Instance->ChildLink);
  ListInitHead(&Instance->ReceivedQueue);
  ListInitHead(&Instance->DeliveredList);
  ListInitHead(&Instance->InterfaceLink);
  TokenMapInit(&Instance->PendingReceives);
  TokenMapInit(&Instance->PendingSends);
  LockInit(&Instance->DeliveredLock, TPL_NOTIFY);
}

EFI_STATUS Ip4InstanceReset(IP4_INSTANCE_DATA *Instance) {
  if (Instance->BoundInterface != nullptr) {
    // A child being destroyed let go of ARP before its handle went.
    if (Instance->Phase != Ip4InstanceDestroying) Ip4InstanceHoldArp(Instance, FALSE);
    ListRemove(&Instance->InterfaceLink);
    ListInitHead(&Instance->InterfaceLink);
    Ip4LinkRelease(Instance->BoundInterface, Instance);
    Instance->BoundInterface = nullptr;
  }
  if (Instance->RouteSet != nullptr) {
    if (Instance->RouteSet->Fallback != nullptr) Ip4RouteSetRelease(Instance->RouteSet->Fallback);
    Ip4RouteSetRelease(Instance->RouteSet);
    Instance->RouteSet = nullptr;
  }
  TokenMapIterate(&Instance->PendingReceives, AbortToken, nullptr);
  for (NET_BUFFER *packet : LIST_RECORDS(&Instance->ReceivedQueue, NET_BUFFER, ListLink, NET_BUF_SIGNATURE)) {
    ListRemove(&packet->ListLink);
    PktBufRelease(packet);
  }
  Instance->ReceivedCount = 0;
  // Datagrams a consumer did not give back go with the child.
  for (IP4_RX_WRAP *wrap : LIST_RECORDS(&Instance->DeliveredList, IP4_RX_WRAP, DeliveredLink, RECORD_NO_SIGNATURE)) {
    ListRemove(&wrap->DeliveredLink);
    gBS->CloseEvent(wrap->RxData.RecycleSignal);
    PktBufRelease(wrap->Packet);
    PoolFree(wrap);
  }
  TokenMapClean(&Instance->PendingReceives);
  TokenMapClean(&Instance->PendingSends);
  PoolFree(Instance->ExportedRoutes);
  Instance->ExportedRoutes = nullptr;
  Instance->ExportedRouteCount = 0;
  PoolFree(Instance->JoinedGroups);
  Instance->JoinedGroups = nullptr;
  Instance->JoinedGroupCount = 0;
  if (Instance->Phase == Ip4InstanceConfigured) Instance->Phase = Ip4InstanceUnconfigured;
  return EFI_SUCCESS;
}

VOID Ip4InstanceHoldArp(IP4_INSTANCE_DATA *Instance, BOOLEAN Hold) {
  const IP4_LINK_IF *interface = Instance->BoundInterface;
  if (interface == nullptr || interface->ArpChild == nullptr) return;
  const EFI_HANDLE agent = Instance->Service->DriverImage;
  if (Hold) {
    VOID *arp = nullptr;
    gBS->OpenProtocol(interface->ArpChild, &gEfiArpProtocolGuid, &arp, agent, Instance->ChildHandle,
                      EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  } else {
    gBS->CloseProtocol(interface->ArpChild, &gEfiArpProtocolGuid, agent, Instance->ChildHandle);
  }
}

EFI_STATUS Ip4InstanceBind(IP4_INSTANCE_DATA *Instance, const EFI_IP4_CONFIG_DATA *Config) {
  IP4_SERVICE_DATA *service = Instance->Service;
  if (!Config->UseDefaultAddress || Config->RawData) return EFI_UNSUPPORTED;
  if (Instance->Phase == Ip4InstanceConfigured) {
    Instance->ConfigData = *Config;
    return EFI_SUCCESS;
  }
  if (service->PrimaryInterface == nullptr || service->PrimaryRoutes == nullptr) return EFI_NO_MAPPING;
  IP4_ROUTE_SET *routes = Ip4RouteSetCreate();
  if (routes == nullptr) return EFI_OUT_OF_RESOURCES;
  routes->Fallback = service->PrimaryRoutes;
  service->PrimaryRoutes->RefCnt++;
  Instance->RouteSet = routes;
  Instance->BoundInterface = service->PrimaryInterface;
  Instance->BoundInterface->RefCnt++;
  Ip4InstanceHoldArp(Instance, TRUE);
  ListInsertTail(&Instance->BoundInterface->IpInstances, &Instance->InterfaceLink);
  Instance->ConfigData = *Config;
  Instance->Phase = Ip4InstanceConfigured;
  return EFI_SUCCESS;
}
