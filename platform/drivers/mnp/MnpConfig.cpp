// Configuration members of the managed network protocol and the controller's receive filters.
#include "net/lib/NetDpc.h"
#include "net/wire/EthernetWire.h"
#include "platform/drivers/mnp/MnpImpl.h"

namespace {

// Keeps track of which child has joined which multicast group and merges the children's settings
// into the one filter the network controller has. A group is held once per service and counted,
// while each child has its own list of joins pointing to the groups. Configure and Groups change
// these records first and then call MnpApplyFilters, which works out the whole filter anew. If the
// controller refuses a new configuration or join, the records are put back and the filter is
// applied again.
MNP_GROUP *GroupOf(LIST_LINK *Link) { return RECORD_FROM(Link, MNP_GROUP, Link, RECORD_NO_SIGNATURE); }
MNP_GROUP_JOIN *JoinOf(LIST_LINK *Link) { return RECORD_FROM(Link, MNP_GROUP_JOIN, Link, RECORD_NO_SIGNATURE); }

// Compares only the hardware address length, for Ethernet 6 bytes of the 32 in EFI_MAC_ADDRESS, so
// whatever follows cannot spoil a match.
MNP_GROUP_JOIN *FindJoin(const MNP_INSTANCE_DATA *Instance, const UINT8 *Address) {
  UINTN size = Instance->Service->HwAddressSize;
  for (MNP_GROUP_JOIN *join : LIST_RECORDS(&Instance->Joins, MNP_GROUP_JOIN, Link, RECORD_NO_SIGNATURE))
    if (CompareMem(join->Group->Address.Addr, Address, size) == 0) return join;
  return nullptr;
}

// Frees the join, and the group too once its last member is gone: with two children joined the
// count goes from 2 to 1 and the group stays. The controller's filter is not touched, so the
// caller applies it afterwards.
VOID Leave(MNP_SERVICE_DATA *Service, MNP_GROUP_JOIN *Join) {
  ListRemove(&Join->Link);
  MNP_GROUP *group = Join->Group;
  PoolFree(Join);
  if (--group->RefCnt == 0) {
    ListRemove(&group->Link);
    PoolFree(group);
  }
}

// Does not look for an earlier join by the same child, which would be counted twice; MnpGroups
// checks that first. The join is allocated before the group, so running out of memory at either
// point leaves both lists as they were.
EFI_STATUS Join(MNP_INSTANCE_DATA *Instance, const EFI_MAC_ADDRESS *Address) {
  MNP_SERVICE_DATA *service = Instance->Service;
  auto *join = PoolNewZero<MNP_GROUP_JOIN>();
  if (join == nullptr) return EFI_OUT_OF_RESOURCES;
  MNP_GROUP *group = nullptr;
  for (MNP_GROUP *known : LIST_RECORDS(&service->Groups, MNP_GROUP, Link, RECORD_NO_SIGNATURE)) {
    if (CompareMem(known->Address.Addr, Address->Addr, service->HwAddressSize) == 0) {
      group = known;
      break;
    }
  }
  if (group == nullptr) {
    group = PoolNewZero<MNP_GROUP>();
    if (group == nullptr) {
      PoolFree(join);
      return EFI_OUT_OF_RESOURCES;
    }
    CopyMem(group->Address.Addr, Address->Addr, service->HwAddressSize);
    ListInsertTail(&service->Groups, &group->Link);
  }
  group->RefCnt++;
  join->Group = group;
  ListInsertTail(&Instance->Joins, &join->Link);
  return EFI_SUCCESS;
}

VOID LeaveAll(MNP_INSTANCE_DATA *Instance) {
  while (!IsListEmpty(&Instance->Joins)) Leave(Instance->Service, JoinOf(Instance->Joins.ForwardLink));
}

}  // namespace

bool MnpInstanceJoined(const MNP_INSTANCE_DATA *Instance, const UINT8 *Address) {
  return FindJoin(Instance, Address) != nullptr;
}

// Frees the groups whatever their count. Joins that still exist would be left pointing to freed
// memory, so the children must be done with theirs.
VOID MnpFreeGroups(MNP_SERVICE_DATA *Service) {
  while (!IsListEmpty(&Service->Groups)) {
    MNP_GROUP *group = GroupOf(Service->Groups.ForwardLink);
    ListRemove(&group->Link);
    PoolFree(group);
  }
}

// Computes the filter from all configured children each time rather than adjusting the last one.
// One child dropping a setting therefore does not take it from another that still wants it. It
// also starts and stops the poll timer.
EFI_STATUS MnpApplyFilters(MNP_SERVICE_DATA *Service) {
  EFI_SIMPLE_NETWORK_PROTOCOL *snp = Service->Snp;
  const UINT32 supported = snp->Mode->ReceiveFilterMask;
  bool anyConfigured = false;
  bool multicast = false;
  UINT32 enable = 0;
  for (MNP_INSTANCE_DATA *instance : MnpChildren(Service)) {
    if (!instance->Configured) continue;
    anyConfigured = true;
    const EFI_MANAGED_NETWORK_CONFIG_DATA &config = instance->Config;
    if (config.EnableUnicastReceive) enable |= EFI_SIMPLE_NETWORK_RECEIVE_UNICAST;
    if (config.EnableBroadcastReceive) enable |= EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST;
    if (config.EnablePromiscuousReceive) enable |= EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS;
    if (config.EnableMulticastReceive) multicast = true;
  }

  // The multicast list the hardware filters on; too many groups (or no list filter) fall
  // back to all multicast frames, which the children's own filters then sort.
  EFI_MAC_ADDRESS list[MAX_MCAST_FILTER_CNT];
  UINTN count = 0;
  bool allMulticast = false;
  UINTN listLimit = snp->Mode->MaxMCastFilterCount < MAX_MCAST_FILTER_CNT ? snp->Mode->MaxMCastFilterCount
                                                                          : MAX_MCAST_FILTER_CNT;
  // Joined groups matter only when some configured child wants multicast; otherwise they stay
  // recorded but are not passed on.
  if (multicast) {
    for (MNP_GROUP *group : LIST_RECORDS(&Service->Groups, MNP_GROUP, Link, RECORD_NO_SIGNATURE)) {
      // With room for 8 addresses, 8 groups fit and the ninth finds count at 8 and switches to all
      // multicast. A limit of 0 switches at the first group.
      if (count == listLimit || (supported & EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST) == 0) {
        allMulticast = true;
        break;
      }
      list[count++] = group->Address;
    }
  }
  if (allMulticast) {
    // Drops the partial list, so the call below resets the controller's list instead of loading
    // part of it.
    count = 0;
    enable |= EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS_MULTICAST;
  } else if (count != 0) {
    enable |= EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST;
  }
  // A wish the controller cannot meet is left out here without an error, which is why MnpConfigure
  // tests promiscuous mode beforehand.
  enable &= supported;
  // A NIC with no filters to set hands up every frame and refuses ReceiveFilters.
  EFI_STATUS status = EFI_SUCCESS;
  // Each supported bit is either enabled or disabled, so none is left over from an earlier call.
  // With supported 0x1F and enable 0x05, the bits to disable are 0x1A.
  if (supported != 0)
    status = snp->ReceiveFilters(snp, enable, supported & ~enable, count == 0 ? TRUE : FALSE, count,
                                 count == 0 ? nullptr : list);

  // Polling runs only while some child is configured, whatever the filter call returned. The flag
  // is set only if SetTimer succeeds, so a failed start is tried again on the next call.
  if (anyConfigured && !Service->PollTimerArmed) {
    if (!EFI_ERROR(gBS->SetTimer(Service->PollTimer, TimerPeriodic, MNP_POLL_PERIOD))) Service->PollTimerArmed = true;
  } else if (!anyConfigured && Service->PollTimerArmed) {
    gBS->SetTimer(Service->PollTimer, TimerCancel, 0);
    Service->PollTimerArmed = false;
  }
  return status;
}

// Leaves the controller's filter as it was; the caller runs MnpApplyFilters afterwards to withdraw
// what this child had asked for.
VOID MnpResetInstance(MNP_INSTANCE_DATA *Instance) {
  MnpCancelReceives(Instance);
  MnpFlushRxQueue(Instance);
  LeaveAll(Instance);
  Instance->Configured = false;
  ZeroMem(&Instance->Config, sizeof(Instance->Config));
}

// Fills in whatever was asked for even when the child is not configured; EFI_NOT_STARTED then
// comes along with the data.
EFI_STATUS EFIAPI MnpGetModeData(EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData,
                                 EFI_SIMPLE_NETWORK_MODE *SnpModeData) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  MNP_INSTANCE_DATA *instance = MnpInstanceFromProtocol(This);
  TplScope level(TPL_CALLBACK);
  if (MnpConfigData != nullptr) CopyMem(MnpConfigData, &instance->Config, sizeof(*MnpConfigData));
  if (SnpModeData != nullptr) {
    const MNP_SERVICE_DATA *service = instance->Service;
    CopyMem(SnpModeData, service->Snp->Mode, sizeof(*SnpModeData));
    // The service's own broadcast address and packet size replace those copied from the
    // controller's mode.
    SnpModeData->BroadcastAddress = service->BroadcastAddress;
    SnpModeData->MaxPacketSize = service->MaxPacketSize;
  }
  return instance->Configured ? EFI_SUCCESS : EFI_NOT_STARTED;
}

// Null unconfigures the child; anything else replaces its configuration and keeps the groups it
// has joined.
EFI_STATUS EFIAPI MnpConfigure(EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  MNP_INSTANCE_DATA *instance = MnpInstanceFromProtocol(This);
  MNP_SERVICE_DATA *service = instance->Service;
  // MnpApplyFilters would silently mask out the unsupported bit, and the child would believe it
  // was receiving everything.
  if (MnpConfigData != nullptr && MnpConfigData->EnablePromiscuousReceive &&
      (service->Snp->Mode->ReceiveFilterMask & EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS) == 0)
    return EFI_UNSUPPORTED;

  EFI_STATUS status;
  {
    TplScope level(TPL_CALLBACK);
    if (MnpConfigData == nullptr) {
      // Back to the unconfigured state: tokens are aborted, frames and groups dropped.
      if (instance->Configured) MnpResetInstance(instance);
      MnpApplyFilters(service);
      status = EFI_SUCCESS;
    } else {
      const bool wasConfigured = instance->Configured;
      const EFI_MANAGED_NETWORK_CONFIG_DATA previous = instance->Config;
      if (wasConfigured && previous.FlushQueuesOnReset) MnpFlushRxQueue(instance);
      instance->Config = *MnpConfigData;
      instance->Configured = true;
      status = MnpApplyFilters(service);
      // Puts the old settings back and applies them again. The result of that second call is
      // ignored, so the caller sees the error that refused its configuration.
      if (EFI_ERROR(status)) {
        instance->Config = previous;
        instance->Configured = wasConfigured;
        MnpApplyFilters(service);
      }
    }
  }
  // Outside the scope, so that procedures queued during the change run with the level back at the
  // caller's.
  DpcDispatch();
  return status;
}

EFI_STATUS EFIAPI MnpMcastIpToMac(EFI_MANAGED_NETWORK_PROTOCOL *This, BOOLEAN Ipv6Flag, EFI_IP_ADDRESS *IpAddress,
                                  EFI_MAC_ADDRESS *MacAddress) {
  if (This == nullptr || IpAddress == nullptr || MacAddress == nullptr) return EFI_INVALID_PARAMETER;
  MNP_INSTANCE_DATA *instance = MnpInstanceFromProtocol(This);
  if (!instance->Configured) return EFI_NOT_STARTED;
  // The mappings below are Ethernet's.
  if (instance->Service->HwAddressSize != ETHER_ADDRESS_SIZE) return EFI_UNSUPPORTED;
  // EFI_IP_ADDRESS is a union, so an IPv4 address occupies the first four of these bytes.
  const UINT8 *ip = IpAddress->v6.Addr;
  ZeroMem(MacAddress, sizeof(*MacAddress));
  if (!Ipv6Flag) {
    // Multicast IPv4 addresses begin with the bits 1110: a first byte of 239 (0xEF) masks to 0xE0
    // and passes, while 192 (0xC0) does not.
    if ((ip[0] & 0xF0) != 0xE0) return EFI_INVALID_PARAMETER;
    EtherMulticastOfIp4(ip, MacAddress->Addr);
  } else {
    if (ip[0] != 0xFF) return EFI_INVALID_PARAMETER;
    EtherMulticastOfIp6(ip, MacAddress->Addr);
  }
  return EFI_SUCCESS;
}

// Joins one group, leaves one, or leaves them all when JoinFlag is false and the address is null.
EFI_STATUS EFIAPI MnpGroups(EFI_MANAGED_NETWORK_PROTOCOL *This, BOOLEAN JoinFlag, EFI_MAC_ADDRESS *MacAddress) {
  if (This == nullptr || (JoinFlag && MacAddress == nullptr)) return EFI_INVALID_PARAMETER;
  if (MacAddress != nullptr && !EtherIsGroupAddress(MacAddress->Addr)) return EFI_INVALID_PARAMETER;
  MNP_INSTANCE_DATA *instance = MnpInstanceFromProtocol(This);
  MNP_SERVICE_DATA *service = instance->Service;
  TplScope level(TPL_CALLBACK);
  if (!instance->Configured) return EFI_NOT_STARTED;

  if (JoinFlag) {
    // Keeps each child to one join per group, so that a single leave takes back all it added to
    // the count.
    if (FindJoin(instance, MacAddress->Addr) != nullptr) return EFI_ALREADY_STARTED;
    EFI_STATUS status = Join(instance, MacAddress);
    if (EFI_ERROR(status)) return status;
    status = MnpApplyFilters(service);
    if (EFI_ERROR(status)) {
      // Takes back the join the controller refused, then restores the filter without it; the first
      // error is what the caller gets.
      Leave(service, FindJoin(instance, MacAddress->Addr));
      MnpApplyFilters(service);
    }
    return status;
  }
  if (MacAddress != nullptr) {
    MNP_GROUP_JOIN *join = FindJoin(instance, MacAddress->Addr);
    if (join == nullptr) return EFI_NOT_FOUND;
    Leave(service, join);
  } else {
    LeaveAll(instance);
  }
  // The membership is already gone at this point, so an error here tells only of the filter
  // update.
  return MnpApplyFilters(service);
}
