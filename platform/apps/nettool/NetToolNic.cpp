// NetTool's NICs: finding and connecting them, their IPv4 configuration, and the tool's own
// IPv4 child on each.
//
// INCOMPLETE: the IPv4 layer's configuration protocol does not set station addresses yet, so
// a static address is held by the tool's child, for as long as the tool runs, and DHCP waits
// for that protocol.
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

UINTN ProtocolCount(EFI_HANDLE Handle) {
  EFI_GUID **guids = nullptr;
  UINTN count = 0;
  if (EFI_ERROR(gBS->ProtocolsPerHandle(Handle, &guids, &count))) return 0;
  gBS->FreePool(guids);
  return count;
}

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

// The tool's child on the NIC, created on first use.
EFI_STATUS ChildOpen(NET_TOOL_NIC *Nic) {
  if (Nic->Ip4 != nullptr) return EFI_SUCCESS;
  if (!Nic->HasIp4) return EFI_NOT_FOUND;
  EFI_HANDLE child = nullptr;
  EFI_STATUS status = ServiceChildCreate(Nic->Controller, gImageHandle, &gEfiIp4ServiceBindingProtocolGuid, &child);
  if (EFI_ERROR(status)) return status;
  status = gBS->OpenProtocol(child, &gEfiIp4ProtocolGuid, reinterpret_cast<VOID **>(&Nic->Ip4), gImageHandle,
                             Nic->Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(status)) {
    ServiceChildDestroy(Nic->Controller, gImageHandle, &gEfiIp4ServiceBindingProtocolGuid, child);
    Nic->Ip4 = nullptr;
    return status;
  }
  Nic->Child = child;
  return EFI_SUCCESS;
}

// The child's configuration: echo messages only, on Address or (all zeros) the default one.
EFI_IP4_CONFIG_DATA ChildConfig(const EFI_IPv4_ADDRESS *Address, const EFI_IPv4_ADDRESS *SubnetMask) {
  EFI_IP4_CONFIG_DATA config = {};
  config.DefaultProtocol = IP4_PROTOCOL_ICMP;
  config.UseDefaultAddress = Address == nullptr;
  if (Address != nullptr) {
    config.StationAddress = *Address;
    config.SubnetMask = *SubnetMask;
  }
  config.TimeToLive = 64;
  return config;
}

EFI_STATUS SetStatic(NET_TOOL_NIC *Nic, const NET_TOOL_ARGS *Args) {
  EFI_STATUS status = ChildOpen(Nic);
  if (EFI_ERROR(status)) return status;
  if (Nic->ChildConfigured) Nic->Ip4->Configure(Nic->Ip4, nullptr);
  Nic->ChildConfigured = false;
  EFI_IP4_CONFIG_DATA config = ChildConfig(&Args->Address, &Args->SubnetMask);
  status = Nic->Ip4->Configure(Nic->Ip4, &config);
  if (EFI_ERROR(status)) return status;
  Nic->ChildConfigured = true;
  if (ReadBigEndian32(Args->Gateway.Addr) == 0) return EFI_SUCCESS;
  EFI_IPv4_ADDRESS any = {};
  EFI_IPv4_ADDRESS gateway = Args->Gateway;
  return Nic->Ip4->Routes(Nic->Ip4, FALSE, &any, &any, &gateway);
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
  auto *nics = static_cast<NET_TOOL_NIC *>(PoolAllocZero(count * sizeof(NET_TOOL_NIC)));
  if (nics == nullptr) {
    gBS->FreePool(handles);
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN i = 0; i < count; ++i) {
    NET_TOOL_NIC *nic = &nics[i];
    nic->Controller = handles[i];
    nic->Index = i;
    ConnectRecursively(nic->Controller);
    EFI_SIMPLE_NETWORK_PROTOCOL *snp = nullptr;
    if (!EFI_ERROR(gBS->HandleProtocol(nic->Controller, &gEfiSimpleNetworkProtocolGuid,
                                       reinterpret_cast<VOID **>(&snp))) &&
        snp->Mode != nullptr) {
      nic->MacSize = snp->Mode->HwAddressSize > sizeof(nic->Mac) ? sizeof(nic->Mac) : snp->Mode->HwAddressSize;
      CopyMem(&nic->Mac, &snp->Mode->CurrentAddress, nic->MacSize);
    }
    VOID *binding = nullptr;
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

VOID NetToolNicsRelease(NET_TOOL_NIC *Nics, UINTN Count) {
  for (UINTN i = 0; i < Count; ++i) {
    NET_TOOL_NIC *nic = &Nics[i];
    if (nic->Ip4 == nullptr) continue;
    if (nic->ChildConfigured) nic->Ip4->Configure(nic->Ip4, nullptr);
    ServiceChildDestroy(nic->Controller, gImageHandle, &gEfiIp4ServiceBindingProtocolGuid, nic->Child);
  }
  PoolFree(Nics);
}

EFI_STATUS NetToolNicAddress(NET_TOOL_NIC *Nic, EFI_IPv4_ADDRESS *Address, EFI_IPv4_ADDRESS *SubnetMask) {
  if (Nic->Ip4 == nullptr || !Nic->ChildConfigured) return EFI_NO_MAPPING;
  EFI_IP4_MODE_DATA mode = {};
  EFI_STATUS status = Nic->Ip4->GetModeData(Nic->Ip4, &mode, nullptr, nullptr);
  if (EFI_ERROR(status)) return status;
  if (!mode.IsConfigured || ReadBigEndian32(mode.ConfigData.StationAddress.Addr) == 0) return EFI_NO_MAPPING;
  *Address = mode.ConfigData.StationAddress;
  *SubnetMask = mode.ConfigData.SubnetMask;
  return EFI_SUCCESS;
}

VOID NetToolNicShow(NET_TOOL_NIC *Nic) {
  ConsolePrint(u"eth%u: ", unsigned(Nic->Index));
  PrintMac(Nic);
  if (!Nic->HasIp4) {
    ConsolePrint(u", no IPv4 stack\n");
    return;
  }
  EFI_IPv4_ADDRESS address = {}, mask = {};
  if (EFI_ERROR(NetToolNicAddress(Nic, &address, &mask))) {
    ConsolePrint(u", no address\n");
    return;
  }
  ConsolePrint(u", address ");
  NetToolPrintAddress(address);
  ConsolePrint(u"/%u\n", unsigned(MaskToPrefix(ReadBigEndian32(mask.Addr))));
}

EFI_STATUS NetToolNicConfigure(NET_TOOL_NIC *Nic, const NET_TOOL_ARGS *Args) {
  if (!Nic->HasIp4) {
    ConsolePrint(u"NetTool: eth%u has no IPv4 stack (are the network drivers loaded?)\n", unsigned(Nic->Index));
    return EFI_NOT_FOUND;
  }
  if (Args->Policy == NET_TOOL_POLICY::Dhcp) {
    ConsolePrint(u"NetTool: eth%u: DHCP needs the IPv4 configuration protocol\n", unsigned(Nic->Index));
    return EFI_UNSUPPORTED;
  }
  EFI_STATUS status = SetStatic(Nic, Args);
  if (EFI_ERROR(status)) ConsolePrint(u"NetTool: eth%u: the static address was refused: %r\n", unsigned(Nic->Index), status);
  return status;
}

VOID NetToolNicShowDrops(NET_TOOL_NIC *Nic) {
  UINTN count = 0;
  EFI_HANDLE *handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gNetDropStatisticsProtocolGuid, nullptr, &count, &handles)))
    count = 0;
  UINTN layers = 0;
  for (UINTN i = 0; i < count; ++i) {
    NET_DROP_STATISTICS_PROTOCOL *statistics = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(handles[i], &gNetDropStatisticsProtocolGuid,
                                      reinterpret_cast<VOID **>(&statistics))) ||
        statistics->Controller != Nic->Controller)
      continue;
    ++layers;
    UINT64 total = 0;
    const CHAR8 *reason = nullptr;
    UINT32 dropped = 0;
    for (UINT32 index = 0; !EFI_ERROR(statistics->GetDrops(statistics, index, &reason, &dropped)); ++index) {
      if (dropped == 0) continue;
      total += dropped;
      ConsolePrint(u"NetTool: eth%u: %a dropped %u for %a\n", unsigned(Nic->Index), statistics->Layer,
                   unsigned(dropped), reason);
    }
    if (total == 0) ConsolePrint(u"NetTool: eth%u: %a dropped nothing\n", unsigned(Nic->Index), statistics->Layer);
  }
  if (count != 0) gBS->FreePool(handles);
  if (layers == 0) ConsolePrint(u"NetTool: eth%u: no layer publishes its drops\n", unsigned(Nic->Index));
}
