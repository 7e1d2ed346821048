// Applying the station address to the primary interface.
#include "net/ip4/config/Ip4Config2Address.h"

#include "net/ip4/Ip4Input.h"
#include "net/ip4/Ip4Instance.h"
#include "net/ip4/Ip4Link.h"
#include "net/ip4/config/Ip4Config2Dhcp.h"
#include "net/ip4/config/Ip4Config2Items.h"
#include "net/lib/NetAddress.h"

namespace {

VOID DropPrimary(IP4_SERVICE_DATA *IpSb) {
  if (IpSb->PrimaryRoutes != nullptr) {
    Ip4RouteSetRelease(IpSb->PrimaryRoutes);
    IpSb->PrimaryRoutes = nullptr;
  }
  if (IpSb->PrimaryInterface != nullptr) {
    Ip4LinkStopReceive(IpSb->PrimaryInterface);
    Ip4LinkRelease(IpSb->PrimaryInterface, nullptr);
    IpSb->PrimaryInterface = nullptr;
  }
}

// A new primary interface without an address and a route set without routes; the interface
// heads the service's list and receives.
EFI_STATUS MakePrimary(IP4_SERVICE_DATA *IpSb) {
  IP4_LINK_IF *interface = Ip4LinkCreate(IpSb->MnpProtocol, IpSb->NicController, IpSb->DriverImage);
  if (interface == nullptr) return EFI_OUT_OF_RESOURCES;
  // On the list first: its release takes it off again.
  ListInsertHead(&IpSb->InterfaceList, &interface->ServiceLink);
  IP4_ROUTE_SET *routes = Ip4RouteSetCreate();
  if (routes == nullptr) {
    Ip4LinkRelease(interface, nullptr);
    return EFI_OUT_OF_RESOURCES;
  }
  IpSb->PrimaryInterface = interface;
  IpSb->PrimaryRoutes = routes;
  Ip4LinkStartReceive(interface, nullptr, Ip4OnFrameReceived, IpSb);
  return EFI_SUCCESS;
}

// Every instance bound to Interface opens (Hold) or closes its ARP child BY_CHILD_CONTROLLER.
EFI_STATUS HoldArpForInstances(IP4_LINK_IF *Interface, BOOLEAN Hold) {
  for (IP4_INSTANCE_DATA *instance : IP4_BOUND_INSTANCES(Interface)) {
    EFI_STATUS status = Ip4InstanceHoldArp(instance, Hold);
    if (EFI_ERROR(status)) return status;
  }
  return EFI_SUCCESS;
}

}  // namespace

bool Ip4CfgAddressUsable(UINT32 Address, UINT32 Mask) {
  if (MaskToPrefix(Mask) == IP4_MASK_NOT_CONTIGUOUS) return false;
  return Address == 0 || AddressClass(Address) <= IP4_ADDR_CLASSC;
}

EFI_STATUS Ip4CfgSetDefaultInterfaceAddress(IP4_SERVICE_DATA *IpSb, UINT32 Address, UINT32 Mask) {
  IP4_LINK_IF *interface = IpSb->PrimaryInterface;
  if (interface != nullptr && interface->Configured && interface->LocalAddress == Address &&
      interface->Netmask == Mask) {
    IpSb->ServiceState = ServiceReady;
    return EFI_SUCCESS;
  }
  if (!Ip4CfgAddressUsable(Address, Mask)) return EFI_INVALID_PARAMETER;

  // A service whose interface could not be made anew at a policy change gets one now.
  if (IpSb->RebuildPending || interface == nullptr) {
    DropPrimary(IpSb);
    EFI_STATUS status = MakePrimary(IpSb);
    if (EFI_ERROR(status)) return status;
    interface = IpSb->PrimaryInterface;
  }
  if (IpSb->ServiceState == ServiceReady) IpSb->ServiceState = ServiceIdle;

  // The instances' hold on the ARP child that the new address replaces goes first: it would
  // keep that child from going.
  HoldArpForInstances(interface, FALSE);
  EFI_STATUS status = Ip4LinkSetAddress(interface, Address, Mask);
  if (EFI_ERROR(status)) return status;
  if (interface->ArpProtocol != nullptr) {
    status = HoldArpForInstances(interface, TRUE);
    if (EFI_ERROR(status)) return status;
  }
  Ip4RouteInsert(IpSb->PrimaryRoutes, Address, Mask, 0);
  IpSb->RebuildPending = FALSE;
  IpSb->ServiceState = ServiceReady;
  return EFI_SUCCESS;
}

EFI_STATUS Ip4CfgApplyLeaseAddress(IP4_CONFIG2_DATA *Config, UINT32 Address, UINT32 Mask, UINT32 Gateway) {
  IP4_SERVICE_DATA *service = Ip4CfgServiceOf(Config);
  EFI_STATUS status = Ip4CfgSetDefaultInterfaceAddress(service, Address, Mask);
  if (EFI_ERROR(status)) return status;
  if (Gateway != 0) Ip4RouteInsert(service->PrimaryRoutes, 0, 0, Gateway);
  return EFI_SUCCESS;
}

VOID Ip4CfgApplyPolicyChange(IP4_SERVICE_DATA *IpSb, UINT32 NewPolicy) {
  DropPrimary(IpSb);
  Ip4ReasmTableClean(&IpSb->Reassembly);
  if (EFI_ERROR(MakePrimary(IpSb))) return;
  if (IpSb->ServiceState == ServiceReady) IpSb->ServiceState = ServiceIdle;
  // The lease goes to the interface just made: made anew once more when the lease comes, it
  // would leave behind the children that asked for the default address in between, waiting
  // on an interface that never gets one.
  IpSb->RebuildPending = FALSE;
  if (NewPolicy == Ip4Config2PolicyDhcp) Ip4CfgStartDhcp(&IpSb->Config2);
}
