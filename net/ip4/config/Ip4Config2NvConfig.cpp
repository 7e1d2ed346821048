// The setup form's record to and from the service's configuration, through the record's own
// EFI_IP4_CONFIG2_PROTOCOL: what the form shows is what GetData says, and what it applies goes
// through SetData.
#include "lib/base/Base.h"
#include "net/ip4/config/Ip4Config2FormAccess.h"
#include "net/ip4/config/Ip4Config2Items.h"

namespace {

// An item's value as a pool buffer; the item's error (EFI_NOT_FOUND when it has none) else.
EFI_STATUS ReadItem(EFI_IP4_CONFIG2_PROTOCOL *Config2, EFI_IP4_CONFIG2_DATA_TYPE Type, UINT8 **Value, UINTN *Size) {
  *Value = nullptr;
  *Size = 0;
  EFI_STATUS status = Config2->GetData(Config2, Type, Size, nullptr);
  if (status != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(status) ? status : EFI_NOT_FOUND;
  *Value = static_cast<UINT8 *>(PoolAlloc(*Size));
  if (*Value == nullptr) return EFI_OUT_OF_RESOURCES;
  status = Config2->GetData(Config2, Type, Size, *Value);
  if (EFI_ERROR(status)) {
    PoolFree(*Value);
    *Value = nullptr;
  }
  return status;
}

// The DNS servers' text for a list, as many whole addresses as fit the field.
VOID DnsText(const UINT8 *List, UINTN Size, CHAR16 (&Text)[IP4_CFG_DNS_TEXT_LENGTH]) {
  ZeroMem(Text, sizeof(Text));
  Ip4CfgAddressListToText(reinterpret_cast<const EFI_IPv4_ADDRESS *>(List), Size / sizeof(EFI_IPv4_ADDRESS), Text,
                          IP4_CFG_DNS_TEXT_LENGTH);
}

// Whether a field of N characters reads exactly as Shown (N characters, NUL-padded).
template <UINTN N>
bool FieldIs(const CHAR16 (&Field)[N], const CHAR16 (&Shown)[N]) {
  const UINTN length = StrLenBounded(Field, N);
  return length == StrLenBounded(Shown, N) && CompareMem(Field, Shown, length * sizeof(CHAR16)) == 0;
}

// The fields the fill writes for an item, left as they were: the user did not touch them.
bool GatewayUntouched(EFI_IP4_CONFIG2_PROTOCOL *Config2, const IP4_CONFIG2_IFR_NVDATA *Nv) {
  UINT8 *list = nullptr;
  UINTN size = 0;
  if (EFI_ERROR(ReadItem(Config2, Ip4Config2DataTypeGateway, &list, &size))) return false;
  CHAR16 shown[IP4_CFG_ADDRESS_TEXT_LENGTH + 1] = {};
  const EFI_IPv4_ADDRESS none = {};
  Ip4CfgAddressToText(size >= sizeof(EFI_IPv4_ADDRESS) ? reinterpret_cast<const EFI_IPv4_ADDRESS *>(list) : &none,
                      shown);
  PoolFree(list);
  return FieldIs(Nv->LocalGatewayText, shown);
}

bool DnsUntouched(EFI_IP4_CONFIG2_PROTOCOL *Config2, const IP4_CONFIG2_IFR_NVDATA *Nv) {
  UINT8 *list = nullptr;
  UINTN size = 0;
  if (EFI_ERROR(ReadItem(Config2, Ip4Config2DataTypeDnsServer, &list, &size))) return false;
  CHAR16 shown[IP4_CFG_DNS_TEXT_LENGTH];
  DnsText(list, size, shown);
  PoolFree(list);
  return FieldIs(Nv->LocalDnsText, shown);
}

// Replaces one of the record's copies of what the form applied.
template <typename Count>
VOID KeepCopy(EFI_IPv4_ADDRESS **Copy, Count *CopyCount, EFI_IPv4_ADDRESS *List, UINTN ListCount) {
  PoolFree(*Copy);
  *Copy = List;
  *CopyCount = Count(ListCount);
}

EFI_STATUS Refuse(const CHAR16 *Refusal) {
  Ip4CfgShowRefusal(Refusal);
  return EFI_INVALID_PARAMETER;
}

}  // namespace

EFI_STATUS Ip4CfgFillNvFromConfig(IP4_CONFIG2_DATA *Config, IP4_CONFIG2_IFR_NVDATA *Nv) {
  if (Config == nullptr || Nv == nullptr) return EFI_INVALID_PARAMETER;
  const IP4_LINK_IF *primary = Ip4CfgServiceOf(Config)->PrimaryInterface;
  if (primary == nullptr || !primary->Configured) {
    Nv->ConfiguredBox = 0;
    return EFI_SUCCESS;
  }
  Nv->ConfiguredBox = 1;
  EFI_IP4_CONFIG2_PROTOCOL *config2 = &Config->ConfigProtocol;
  UINT32 policy = 0;
  UINTN size = sizeof(policy);
  EFI_STATUS status = config2->GetData(config2, Ip4Config2DataTypePolicy, &size, &policy);
  if (EFI_ERROR(status)) return status;
  Nv->DhcpBox = policy == Ip4Config2PolicyDhcp ? 1 : 0;
  if (Nv->DhcpBox == 1) return EFI_SUCCESS;

  // The address in use, not the manual item: the interface may not have taken that.
  UINT8 *info = nullptr;
  status = ReadItem(config2, Ip4Config2DataTypeInterfaceInfo, &info, &size);
  if (EFI_ERROR(status)) return status;
  EFI_IP4_CONFIG2_INTERFACE_INFO head;
  CopyMem(&head, info, sizeof(head));
  PoolFree(info);
  Ip4CfgAddressToText(&head.StationAddress, Nv->LocalAddressText);
  Ip4CfgAddressToText(&head.SubnetMask, Nv->LocalMaskText);

  // The first gateway; 0.0.0.0, which the form takes as none, without one.
  UINT8 *list = nullptr;
  status = ReadItem(config2, Ip4Config2DataTypeGateway, &list, &size);
  if (EFI_ERROR(status) && status != EFI_NOT_FOUND) return status;
  const EFI_IPv4_ADDRESS none = {};
  const bool gateway = list != nullptr && size >= sizeof(EFI_IPv4_ADDRESS);
  Ip4CfgAddressToText(gateway ? reinterpret_cast<const EFI_IPv4_ADDRESS *>(list) : &none, Nv->LocalGatewayText);
  PoolFree(list);

  status = ReadItem(config2, Ip4Config2DataTypeDnsServer, &list, &size);
  if (status == EFI_NOT_FOUND) return EFI_SUCCESS;
  if (EFI_ERROR(status)) return status;
  DnsText(list, size, Nv->LocalDnsText);
  PoolFree(list);
  return EFI_SUCCESS;
}

EFI_STATUS Ip4CfgApplyNvToConfig(const IP4_CONFIG2_IFR_NVDATA *Nv, IP4_CONFIG2_DATA *Config) {
  if (Nv == nullptr || Config == nullptr) return EFI_INVALID_PARAMETER;
  if (Nv->ConfiguredBox != 1) return EFI_SUCCESS;
  EFI_IP4_CONFIG2_PROTOCOL *config2 = &Config->ConfigProtocol;
  if (Nv->DhcpBox == 1) {
    Config->NvPolicy = Ip4Config2PolicyDhcp;
    return config2->SetData(config2, Ip4Config2DataTypePolicy, sizeof(Config->NvPolicy), &Config->NvPolicy);
  }
  Config->NvPolicy = Ip4Config2PolicyStatic;

  EFI_IPv4_ADDRESS address, mask, gateway;
  if (EFI_ERROR(Ip4CfgCheckLocalAddress(Nv, &address))) return Refuse(IP4_CFG_BAD_ADDRESS);
  if (EFI_ERROR(Ip4CfgCheckLocalMask(Nv, &mask))) return Refuse(IP4_CFG_BAD_MASK);
  if (EFI_ERROR(Ip4CfgCheckLocalGateway(Nv, &gateway))) return Refuse(IP4_CFG_BAD_GATEWAY);
  EFI_IPv4_ADDRESS *dns = nullptr;
  UINTN dnsCount = 0;
  EFI_STATUS status = Ip4CfgReadLocalDns(Nv, &dns, &dnsCount);
  if (status == EFI_OUT_OF_RESOURCES) return status;
  // Servers that are no list are told and left out; a list with a bad server refuses all.
  if (EFI_ERROR(status)) Ip4CfgShowRefusal(IP4_CFG_BAD_DNS);
  if (!EFI_ERROR(status) && EFI_ERROR(Ip4CfgCheckDnsList(dns, dnsCount))) {
    PoolFree(dns);
    return Refuse(IP4_CFG_BAD_DNS);
  }

  const EFI_IPv4_ADDRESS station[] = {address, mask};
  auto *manual = static_cast<EFI_IPv4_ADDRESS *>(PoolAllocCopy(sizeof(station), station));
  auto *router = static_cast<EFI_IPv4_ADDRESS *>(PoolAllocCopy(sizeof(gateway), &gateway));
  if (manual == nullptr || router == nullptr) {
    PoolFree(manual);
    PoolFree(router);
    PoolFree(dns);
    return EFI_OUT_OF_RESOURCES;
  }
  KeepCopy(&Config->NvManualAddress, &Config->NvManualAddressCount, manual, 1);
  KeepCopy(&Config->NvGateway, &Config->NvGatewayCount, router, 1);
  KeepCopy(&Config->NvDns, &Config->NvDnsCount, dns, dnsCount);
  // Decided before anything changes.
  const bool keepGateway = ReadBigEndian32(gateway.Addr) == 0 || GatewayUntouched(config2, Nv);
  const bool keepDns = Config->NvDnsCount == 0 || DnsUntouched(config2, Nv);

  status = config2->SetData(config2, Ip4Config2DataTypePolicy, sizeof(Config->NvPolicy), &Config->NvPolicy);
  if (EFI_ERROR(status)) return status;
  status = config2->SetData(config2, Ip4Config2DataTypeManualAddress,
                            sizeof(EFI_IP4_CONFIG2_MANUAL_ADDRESS) * Config->NvManualAddressCount,
                            Config->NvManualAddress);
  if (EFI_ERROR(status)) return status;
  if (!keepGateway) {
    status = config2->SetData(config2, Ip4Config2DataTypeGateway,
                              sizeof(EFI_IPv4_ADDRESS) * Config->NvGatewayCount, Config->NvGateway);
    if (EFI_ERROR(status)) return status;
  }
  if (!keepDns)
    status = config2->SetData(config2, Ip4Config2DataTypeDnsServer, sizeof(EFI_IPv4_ADDRESS) * Config->NvDnsCount,
                              Config->NvDns);
  return status;
}
