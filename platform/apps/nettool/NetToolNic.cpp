// NetTool's NICs: finding and connecting them, their IPv4 configuration through
// EFI_IP4_CONFIG2_PROTOCOL, and the tool's own IPv4 child on each, for echo messages and for
// polling.
#include <uefi/protocol/NetDropStatistics.h>
#include <uefi/protocol/SimpleNetwork.h>

#include "lib/base/Base.h"
#include "lib/print/Print.h"
#include "net/lib/NetAddress.h"
#include "net/lib/NetServiceChild.h"
#include "net/wire/Ip4Wire.h"
#include "platform/apps/nettool/NetTool.h"

namespace {

// Connecting a controller may make services that a driver later in the same pass needed
// (the managed network for ARP, both for IPv4) and a firmware need not pass again, so the
// tool connects until no new service binding appears, a few times at most.
constexpr UINTN kConnectRounds = 4;

// ConnectRecursively compares these counts to see whether a pass added anything to the handle. The
// list is a pool buffer that the caller of ProtocolsPerHandle must free; a failure counts as 0.
UINTN ProtocolCount(EFI_HANDLE Handle) {
  EFI_GUID **guids = nullptr;
  UINTN count = 0;
  if (EFI_ERROR(gBS->ProtocolsPerHandle(Handle, &guids, &count))) return 0;
  gBS->FreePool(guids);
  return count;
}

// The result of ConnectController is not used; progress is judged by the number of protocols on
// the controller itself. With 5 before, 8 after the first pass and 8 after the second, it stops
// after two passes.
VOID ConnectRecursively(EFI_HANDLE Controller) {
  UINTN before = ProtocolCount(Controller);
  for (UINTN round = 0; round < kConnectRounds; ++round) {
    gBS->ConnectController(Controller, nullptr, nullptr, TRUE);
    const UINTN after = ProtocolCount(Controller);
    if (after == before) break;
    before = after;
  }
}

VOID PrintMac(const NET_TOOL_NIC *Nic) {
  for (UINT32 i = 0; i < Nic->MacSize; ++i) ConsolePrint(i == 0 ? u"%02x" : u":%02x", unsigned(Nic->Mac.Addr[i]));
}

// Host order lets addresses be compared and masked as numbers; 0 stands for no address or no
// gateway throughout.
UINT32 HostAddress(const EFI_IPv4_ADDRESS &Address) { return ReadBigEndian32(Address.Addr); }

// The interface info with its routes, in a pool buffer of the caller's; null when the
// configuration protocol has none to give.
EFI_IP4_CONFIG2_INTERFACE_INFO *InterfaceInfo(NET_TOOL_NIC *Nic) {
  if (Nic->Config2 == nullptr) return nullptr;
  UINTN size = sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO);
  // The routes may grow between the two calls: a few tries.
  for (int tries = 0; tries < 3; ++tries) {
    auto *info = static_cast<EFI_IP4_CONFIG2_INTERFACE_INFO *>(PoolAllocZero(size));
    if (info == nullptr) return nullptr;
    // GetData overwrites size, so the size actually allocated is kept for the checks below.
    const UINTN given = size;
    EFI_STATUS status = Nic->Config2->GetData(Nic->Config2, Ip4Config2DataTypeInterfaceInfo, &size, info);
    // The routes must lie in the buffer given, right after the record.
    const UINTN room = (given - sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO)) / sizeof(EFI_IP4_ROUTE_TABLE);
    // On the first try the buffer is just the record, room is 0, and only an empty route table
    // passes. If two routes are needed, the call reports the larger size and the next try has room
    // for 2.
    if (!EFI_ERROR(status) && info->RouteTableSize <= room &&
        (info->RouteTableSize == 0 ||
         info->RouteTable == reinterpret_cast<EFI_IP4_ROUTE_TABLE *>(reinterpret_cast<UINT8 *>(info) + sizeof(*info))))
      return info;
    PoolFree(info);
    // Another try makes sense only when the call asked for more than it was given. Any other
    // error, or a reply whose routes fail the check above, ends in null.
    if (status != EFI_BUFFER_TOO_SMALL || size <= given) return nullptr;
  }
  return nullptr;
}

// Answers false without a configuration protocol, so NetToolNicShow need not test for it first.
bool ReadPolicy(NET_TOOL_NIC *Nic, EFI_IP4_CONFIG2_POLICY *Policy) {
  UINTN size = sizeof(*Policy);
  return Nic->Config2 != nullptr &&
         !EFI_ERROR(Nic->Config2->GetData(Nic->Config2, Ip4Config2DataTypePolicy, &size, Policy));
}

// Unlike ReadPolicy, this needs a Config2 that is not null; NetToolNicConfigure checks that before
// it gets here.
EFI_STATUS SetPolicy(NET_TOOL_NIC *Nic, EFI_IP4_CONFIG2_POLICY Policy) {
  return Nic->Config2->SetData(Nic->Config2, Ip4Config2DataTypePolicy, sizeof(Policy), &Policy);
}

// The tool's child on the NIC, on the default address, created on first use. Until the
// address is known its configuration answers EFI_NO_MAPPING, and asks the IPv4 layer for the
// address (a DHCP policy starts its exchange for it).
EFI_STATUS ChildOpen(NET_TOOL_NIC *Nic) {
  // Ip4 marks whether the child exists. The child stays in the NIC's record for later calls until
  // NetToolNicsRelease destroys it.
  if (Nic->Ip4 == nullptr) {
    EFI_HANDLE child = nullptr;
    EFI_STATUS status =
        ServiceChildCreate(Nic->Controller, gImageHandle, &gEfiIp4ServiceBindingProtocolGuid, &child);
    if (EFI_ERROR(status)) return status;
    status = gBS->OpenProtocol(child, &gEfiIp4ProtocolGuid, reinterpret_cast<VOID **>(&Nic->Ip4), gImageHandle,
                               Nic->Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
    // The child goes and Ip4 returns to null, so a later call starts afresh and NetToolNicsRelease
    // has nothing to destroy.
    if (EFI_ERROR(status)) {
      ServiceChildDestroy(Nic->Controller, gImageHandle, &gEfiIp4ServiceBindingProtocolGuid, child);
      Nic->Ip4 = nullptr;
      return status;
    }
    Nic->Child = child;
  }
  // Tested apart from Ip4: after a failed Configure the child remains, and the next call retries
  // only the configuration.
  if (Nic->ChildConfigured) return EFI_SUCCESS;
  EFI_IP4_CONFIG_DATA config = {};
  config.DefaultProtocol = IP4_PROTOCOL_ICMP;
  // The child names no address of its own and follows whatever the policy gives the interface.
  config.UseDefaultAddress = TRUE;
  config.TimeToLive = 64;
  EFI_STATUS status = Nic->Ip4->Configure(Nic->Ip4, &config);
  // EFI_NO_MAPPING counts as configured because NetToolWait polls only configured children, and
  // polling is needed while the address is still on its way.
  if (EFI_ERROR(status) && status != EFI_NO_MAPPING) return status;
  Nic->ChildConfigured = true;
  return EFI_SUCCESS;
}

// Context for AddressIn. It lives on the stack of NetToolNicConfigure, which is enough because
// NetToolWait returns before it goes out of scope.
struct ADDRESS_WAIT {
  NET_TOOL_NIC *Nic;
  UINT32 Wanted;  // 0: any address
};

bool AddressIn(VOID *Context) {
  auto *wait = static_cast<ADDRESS_WAIT *>(Context);
  EFI_IPv4_ADDRESS address = {}, mask = {};
  if (EFI_ERROR(NetToolNicAddress(wait->Nic, &address, &mask))) return false;
  return wait->Wanted == 0 || HostAddress(address) == wait->Wanted;
}

// The static policy with the address, then the gateway. A manual address the IPv4 layer
// could not take stays refused until the policy turns to DHCP: the tool does that once.
EFI_STATUS SetStatic(NET_TOOL_NIC *Nic, const NET_TOOL_ARGS *Args) {
  // The policy must be static first, because the configuration protocol takes a manual address
  // only under that policy.
  EFI_STATUS status = SetPolicy(Nic, Ip4Config2PolicyStatic);
  if (EFI_ERROR(status)) return status;
  EFI_IP4_CONFIG2_MANUAL_ADDRESS manual = {Args->Address, Args->SubnetMask};
  status = Nic->Config2->SetData(Nic->Config2, Ip4Config2DataTypeManualAddress, sizeof(manual), &manual);
  // If either change of policy fails, status is still EFI_ACCESS_DENIED and is returned below.
  if (status == EFI_ACCESS_DENIED && !EFI_ERROR(SetPolicy(Nic, Ip4Config2PolicyDhcp)) &&
      !EFI_ERROR(SetPolicy(Nic, Ip4Config2PolicyStatic)))
    status = Nic->Config2->SetData(Nic->Config2, Ip4Config2DataTypeManualAddress, sizeof(manual), &manual);
  // Without a gateway on the command line the result of setting the address is the final one, and
  // no gateway is written.
  if (EFI_ERROR(status) || HostAddress(Args->Gateway) == 0) return status;
  // SetData takes a pointer to non-const data, and Args is const, hence the copy.
  EFI_IPv4_ADDRESS gateway = Args->Gateway;
  return Nic->Config2->SetData(Nic->Config2, Ip4Config2DataTypeGateway, sizeof(gateway), &gateway);
}

}  // namespace

VOID NetToolPrintAddress(const EFI_IPv4_ADDRESS &Address) {
  ConsolePrint(u"%u.%u.%u.%u", unsigned(Address.Addr[0]), unsigned(Address.Addr[1]), unsigned(Address.Addr[2]),
               unsigned(Address.Addr[3]));
}

EFI_STATUS NetToolNicsFind(NET_TOOL_NIC **Nics, UINTN *Count) {
  *Nics = nullptr;
  *Count = 0;
  UINTN count = 0;
  EFI_HANDLE *handles = nullptr;
  EFI_STATUS status = gBS->LocateHandleBuffer(ByProtocol, &gEfiSimpleNetworkProtocolGuid, nullptr, &count, &handles);
  if (EFI_ERROR(status) || count == 0) return EFI_NOT_FOUND;
  // Zeroed memory is the starting state the other methods count on: no child, not configured, no
  // hardware address.
  auto *nics = static_cast<NET_TOOL_NIC *>(PoolAllocZero(count * sizeof(NET_TOOL_NIC)));
  if (nics == nullptr) {
    gBS->FreePool(handles);
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN i = 0; i < count; ++i) {
    NET_TOOL_NIC *nic = &nics[i];
    nic->Controller = handles[i];
    nic->Index = i;
    // Connecting comes before the lookups below, since the IPv4 protocols appear on the handle
    // only once the drivers have bound.
    ConnectRecursively(nic->Controller);
    EFI_SIMPLE_NETWORK_PROTOCOL *snp = nullptr;
    if (!EFI_ERROR(gBS->HandleProtocol(nic->Controller, &gEfiSimpleNetworkProtocolGuid,
                                       reinterpret_cast<VOID **>(&snp))) &&
        snp->Mode != nullptr) {
      // The size comes from the driver and is cut to the room in Mac; PrintMac relies on this
      // bound.
      nic->MacSize = snp->Mode->HwAddressSize > sizeof(nic->Mac) ? sizeof(nic->Mac) : snp->Mode->HwAddressSize;
      CopyMem(&nic->Mac, &snp->Mode->CurrentAddress, nic->MacSize);
    }
    VOID *binding = nullptr;
    // Only the presence of the binding matters; ServiceChildCreate is given the controller and the
    // GUID instead of this pointer.
    nic->HasIp4 = !EFI_ERROR(gBS->HandleProtocol(nic->Controller, &gEfiIp4ServiceBindingProtocolGuid, &binding));
    if (EFI_ERROR(gBS->HandleProtocol(nic->Controller, &gEfiIp4Config2ProtocolGuid,
                                      reinterpret_cast<VOID **>(&nic->Config2))))
      nic->Config2 = nullptr;
  }
  gBS->FreePool(handles);
  *Nics = nics;
  *Count = count;
  return EFI_SUCCESS;
}

// Takes the array and count as NetToolNicsFind gave them. Children go before the array, because
// their handles are kept only there.
VOID NetToolNicsRelease(NET_TOOL_NIC *Nics, UINTN Count) {
  for (UINTN i = 0; i < Count; ++i) {
    NET_TOOL_NIC *nic = &Nics[i];
    if (nic->Ip4 == nullptr) continue;
    // Configuring with null resets the child, which ends its use of the interface before it is
    // destroyed.
    if (nic->ChildConfigured) nic->Ip4->Configure(nic->Ip4, nullptr);
    ServiceChildDestroy(nic->Controller, gImageHandle, &gEfiIp4ServiceBindingProtocolGuid, nic->Child);
  }
  PoolFree(Nics);
}

EFI_STATUS NetToolNicAddress(NET_TOOL_NIC *Nic, EFI_IPv4_ADDRESS *Address, EFI_IPv4_ADDRESS *SubnetMask) {
  EFI_IP4_CONFIG2_INTERFACE_INFO *info = InterfaceInfo(Nic);
  if (info == nullptr) return EFI_NO_MAPPING;
  // Read before info is freed. The outputs are written even when the address is 0, so a caller
  // must go by the status.
  const bool known = HostAddress(info->StationAddress) != 0;
  *Address = info->StationAddress;
  *SubnetMask = info->SubnetMask;
  PoolFree(info);
  return known ? EFI_SUCCESS : EFI_NO_MAPPING;
}

VOID NetToolNicShow(NET_TOOL_NIC *Nic) {
  ConsolePrint(u"eth%u: ", unsigned(Nic->Index));
  PrintMac(Nic);
  if (!Nic->HasIp4) {
    ConsolePrint(u", no IPv4 stack\n");
    return;
  }
  EFI_IP4_CONFIG2_POLICY policy = Ip4Config2PolicyMax;
  EFI_IP4_CONFIG2_INTERFACE_INFO *info = InterfaceInfo(Nic);
  // A missing Config2 ends here too, since InterfaceInfo answers null for it.
  if (info == nullptr || !ReadPolicy(Nic, &policy)) {
    PoolFree(info);
    ConsolePrint(u", no IPv4 configuration protocol\n");
    return;
  }
  ConsolePrint(policy == Ip4Config2PolicyDhcp ? u", dhcp" : u", static");
  if (HostAddress(info->StationAddress) == 0) {
    ConsolePrint(u", no address\n");
    PoolFree(info);
    return;
  }
  ConsolePrint(u", address ");
  NetToolPrintAddress(info->StationAddress);
  ConsolePrint(u"/%u", unsigned(MaskToPrefix(HostAddress(info->SubnetMask))));
  for (UINT32 i = 0; i < info->RouteTableSize; ++i) {
    const EFI_IP4_ROUTE_TABLE &route = info->RouteTable[i];
    if (HostAddress(route.SubnetMask) != 0 || HostAddress(route.GatewayAddress) == 0) continue;
    ConsolePrint(u", gateway ");
    NetToolPrintAddress(route.GatewayAddress);
  }
  ConsolePrint(u"\n");
  PoolFree(info);
}

EFI_STATUS NetToolNicConfigure(NET_TOOL_NIC *Nic, const NET_TOOL_ARGS *Args) {
  if (!Nic->HasIp4) {
    ConsolePrint(u"NetTool: eth%u has no IPv4 stack (are the network drivers loaded?)\n", unsigned(Nic->Index));
    return EFI_NOT_FOUND;
  }
  // SetPolicy and SetStatic use Config2 without a test, so this check has to precede them.
  if (Nic->Config2 == nullptr) {
    ConsolePrint(u"NetTool: eth%u has no IPv4 configuration protocol\n", unsigned(Nic->Index));
    return EFI_UNSUPPORTED;
  }
  const bool dhcp = Args->Policy == NET_TOOL_POLICY::Dhcp;
  EFI_STATUS status = dhcp ? SetPolicy(Nic, Ip4Config2PolicyDhcp) : SetStatic(Nic, Args);
  if (EFI_ERROR(status)) {
    ConsolePrint(u"NetTool: eth%u: the %s policy was refused: %r\n", unsigned(Nic->Index),
                 dhcp ? u"DHCP" : u"static", status);
    return status;
  }
  // The child is opened before the wait because configuring it asks for the address, and because
  // NetToolWait then has a child to poll.
  status = ChildOpen(Nic);
  if (EFI_ERROR(status)) {
    ConsolePrint(u"NetTool: eth%u: no IPv4 child: %r\n", unsigned(Nic->Index), status);
    return status;
  }
  // For DHCP the address is not known beforehand, so 0 accepts whichever one arrives.
  ADDRESS_WAIT wait = {Nic, dhcp ? 0 : HostAddress(Args->Address)};
  // An address already in place returns at once, without the waiting message.
  if (AddressIn(&wait)) return EFI_SUCCESS;
  ConsolePrint(u"NetTool: eth%u: waiting up to %u s for the address\n", unsigned(Nic->Index),
               unsigned(Args->WaitSeconds));
  // The NIC is passed as a list of one, so the others are not polled during this wait.
  if (NetToolWait(Nic, 1, UINT64(Args->WaitSeconds) * 1000000, AddressIn, &wait)) return EFI_SUCCESS;
  ConsolePrint(u"NetTool: eth%u: no address after %u s\n", unsigned(Nic->Index), unsigned(Args->WaitSeconds));
  return EFI_TIMEOUT;
}

// Shares ChildOpen with NetToolNicConfigure, so a child opened for the policy is used again here.
EFI_STATUS NetToolNicChild(NET_TOOL_NIC *Nic) {
  if (!Nic->HasIp4) return EFI_NOT_FOUND;
  return ChildOpen(Nic);
}

VOID NetToolNicShowDrops(NET_TOOL_NIC *Nic) {
  UINTN count = 0;
  EFI_HANDLE *handles = nullptr;
  // The lookup also fails when nobody publishes counters; a count of 0 then skips both the loop
  // and the free below.
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gNetDropStatisticsProtocolGuid, nullptr, &count, &handles)))
    count = 0;
  UINTN layers = 0;
  for (UINTN i = 0; i < count; ++i) {
    NET_DROP_STATISTICS_PROTOCOL *statistics = nullptr;
    // The handles cover the layers of every NIC, so those that name another controller are passed
    // over.
    if (EFI_ERROR(gBS->HandleProtocol(handles[i], &gNetDropStatisticsProtocolGuid,
                                      reinterpret_cast<VOID **>(&statistics))) ||
        statistics->Controller != Nic->Controller)
      continue;
    ++layers;
    UINT64 total = 0;
    const CHAR8 *reason = nullptr;
    UINT32 dropped = 0;
    // The index runs until GetDrops returns an error, which marks the end of the reasons; reasons
    // with a count of 0 print nothing.
    for (UINT32 index = 0; !EFI_ERROR(statistics->GetDrops(statistics, index, &reason, &dropped)); ++index) {
      if (dropped == 0) continue;
      total += dropped;
      ConsolePrint(u"NetTool: eth%u: %a dropped %u for %a\n", unsigned(Nic->Index), statistics->Layer,
                   unsigned(dropped), reason);
    }
    // A layer without drops still gets a line, which tells it apart from a layer that publishes no
    // counters.
    if (total == 0) ConsolePrint(u"NetTool: eth%u: %a dropped nothing\n", unsigned(Nic->Index), statistics->Layer);
  }
  if (count != 0) gBS->FreePool(handles);
  if (layers == 0) ConsolePrint(u"NetTool: eth%u: no layer publishes its drops\n", unsigned(Nic->Index));
}
