// Interface numbers and the interface info they name.
#include "net/ip4/config/Ip4Config2Instances.h"

#include "net/lib/NetList.h"

namespace {

// Every configuration record of the driver, in ascending InterfaceNumber order.
LIST_LINK gConfigInstances = {&gConfigInstances, &gConfigInstances};

constexpr CHAR16 kNamePrefix[] = u"eth";

}  // namespace

VOID Ip4CfgInstancesReset() { ListInitHead(&gConfigInstances); }

VOID Ip4CfgTakeInterfaceNumber(IP4_CONFIG2_DATA *Config) {
  // The first record numbered above the count of those before it marks the first gap.
  UINT16 number = 0;
  LIST_LINK *place = &gConfigInstances;
  for (IP4_CONFIG2_DATA *other :
       LIST_RECORDS(&gConfigInstances, IP4_CONFIG2_DATA, InstanceLink, IP4_CONFIG2_SIGNATURE)) {
    if (other->InterfaceNumber > number) {
      place = &other->InstanceLink;
      break;
    }
    ++number;
  }
  Config->InterfaceNumber = number;
  ListPutBefore(place, &Config->InstanceLink);
}

VOID Ip4CfgGiveInterfaceNumber(IP4_CONFIG2_DATA *Config) {
  ListRemove(&Config->InstanceLink);
  ListInitHead(&Config->InstanceLink);
}

VOID Ip4CfgBuildIfInfo(IP4_CONFIG2_DATA *Config, const IP4_SERVICE_DATA *IpSb) {
  EFI_IP4_CONFIG2_INTERFACE_INFO *info = &Config->IfInfo;
  ZeroMem(info, sizeof(*info));
  UINTN at = 0;
  for (; kNamePrefix[at] != 0; ++at) info->Name[at] = kNamePrefix[at];
  // One character past '0', so interface 10 is "eth:".
  info->Name[at] = CHAR16(u'0' + Config->InterfaceNumber);
  info->IfType = UINT8(IpSb->NicMode.IfType);
  UINT32 size = IpSb->NicMode.HwAddressSize;
  if (size > sizeof(info->HwAddress)) size = sizeof(info->HwAddress);
  info->HwAddressSize = size;
  CopyMem(&info->HwAddress, &IpSb->NicMode.CurrentAddress, size);
}
