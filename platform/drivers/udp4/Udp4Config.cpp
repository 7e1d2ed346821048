// GetModeData, Configure, Groups and Routes of a UDP child, and the ports it takes.
#include "net/lib/NetAddress.h"
#include "net/lib/NetServiceChild.h"
#include "net/wire/Ip4Wire.h"
#include "platform/drivers/udp4/Udp4Impl.h"

namespace {

UINT32 HostAddress(const EFI_IPv4_ADDRESS &Address) { return ReadBigEndian32(Address.Addr); }

bool SameAddress(const EFI_IPv4_ADDRESS &A, const EFI_IPv4_ADDRESS &B) { return CompareMem(&A, &B, 4) == 0; }

// What the caller may change on a configured child: the rest needs Configure(NULL) first.
bool Reconfigurable(const EFI_UDP4_CONFIG_DATA &Old, const EFI_UDP4_CONFIG_DATA &New) {
  // AcceptBroadcast, TypeOfService, TimeToLive, DoNotFragment and the two timeouts are not
  // compared: a change in those alone passes, and reaches the IPv4 child through IpConfigFor.
  if (Old.AcceptPromiscuous != New.AcceptPromiscuous || Old.AcceptAnyPort != New.AcceptAnyPort ||
      Old.AllowDuplicatePort != New.AllowDuplicatePort || Old.UseDefaultAddress != New.UseDefaultAddress)
    return false;
  // Both configurations agree on UseDefaultAddress by now. When it is set, the station and mask
  // fields do not name the address in use, so differences in them are passed over.
  if (!Old.UseDefaultAddress &&
      (!SameAddress(Old.StationAddress, New.StationAddress) || !SameAddress(Old.SubnetMask, New.SubnetMask)))
    return false;
  // A port we picked stays the child's when the caller hands back 0.
  if (New.StationPort != 0 && New.StationPort != Old.StationPort) return false;
  return SameAddress(Old.RemoteAddress, New.RemoteAddress) && Old.RemotePort == New.RemotePort;
}

// A static station: 0.0.0.0 (mask 0: a DHCP client) or a unicast address under a contiguous
// mask; a remote address: 0 or unicast.
bool ConfigValid(const EFI_UDP4_CONFIG_DATA &Config) {
  // With UseDefaultAddress the station and mask are not looked at, so whatever the caller left
  // there cannot fail the call.
  if (!Config.UseDefaultAddress) {
    const UINT32 station = HostAddress(Config.StationAddress);
    const UINT32 mask = HostAddress(Config.SubnetMask);
    if (MaskToPrefix(mask) == IP4_MASK_NOT_CONTIGUOUS) return false;
    if (station != 0 && !IsUnicastAddress(station, mask)) return false;
  }
  // No mask is known for the remote side, so it is judged with mask 0; 0 itself stands for no
  // fixed peer.
  const UINT32 remote = HostAddress(Config.RemoteAddress);
  return remote == 0 || IsUnicastAddress(remote, 0);
}

// Compares port numbers only: children with different station addresses still collide. Asking is
// left out so that a child cannot collide with itself, and an unconfigured child holds no port,
// whatever its ConfigData still says.
bool PortTaken(UDP4_SERVICE_DATA *Service, const UDP4_INSTANCE_DATA *Asking, UINT16 Port) {
  for (UDP4_INSTANCE_DATA *other : Udp4Children(Service))
    if (other != Asking && other->Configured && other->ConfigData.StationPort == Port) return true;
  return false;
}

// The next ephemeral port nobody here uses; 0 when every one is taken.
UINT16 PickPort(UDP4_SERVICE_DATA *Service, const UDP4_INSTANCE_DATA *Asking) {
  // 65535 - 49152 + 1 = 16384 ports, which bounds the search to one full round.
  constexpr UINT32 kRange = UINT32(UDP4_EPHEMERAL_LAST) - UDP4_EPHEMERAL_FIRST + 1;
  for (UINT32 tried = 0; tried < kRange; ++tried) {
    // NextPort is shared by the service's children and moves on even past a port that is taken.
    // Successive picks therefore walk through the range, and a port just given up is not handed
    // out again until the search comes round to it.
    const UINT16 port = Service->NextPort;
    // The wrap has to be explicit: 65535 + 1 cut to 16 bits is 0, which callers read as "no port
    // left".
    Service->NextPort = port == UDP4_EPHEMERAL_LAST ? UDP4_EPHEMERAL_FIRST : UINT16(port + 1);
    if (!PortTaken(Service, Asking, port)) return port;
  }
  return 0;
}

// Used for the first configuration and for each later change, so both hand IPv4 the same
// translation. The ports and the remote address have no counterpart here and stay the UDP layer's
// business.
EFI_IP4_CONFIG_DATA IpConfigFor(const EFI_UDP4_CONFIG_DATA &Config) {
  // Fields not set below stay zero; AcceptAnyProtocol and RawData are thus off.
  EFI_IP4_CONFIG_DATA ip = {};
  ip.DefaultProtocol = IP4_PROTOCOL_UDP;
  ip.AcceptIcmpErrors = TRUE;
  ip.AcceptBroadcast = Config.AcceptBroadcast;
  ip.AcceptPromiscuous = Config.AcceptPromiscuous;
  ip.UseDefaultAddress = Config.UseDefaultAddress;
  ip.StationAddress = Config.StationAddress;
  ip.SubnetMask = Config.SubnetMask;
  ip.TypeOfService = Config.TypeOfService;
  ip.TimeToLive = Config.TimeToLive;
  ip.DoNotFragment = Config.DoNotFragment;
  ip.ReceiveTimeout = Config.ReceiveTimeout;
  ip.TransmitTimeout = Config.TransmitTimeout;
  return ip;
}

// Undoes MakeIpChild in reverse order. Each step tests its own field and clears it afterwards, so
// this works on a half-made child and does nothing the second time.
VOID ReleaseIpChild(UDP4_INSTANCE_DATA *Instance) {
  UDP4_SERVICE_DATA *service = Instance->Service;
  if (Instance->Ip != nullptr) {
    // Deconfiguring comes first, so that IPv4 gives up the tokens it holds while their events
    // still exist.
    Instance->Ip->Configure(Instance->Ip, nullptr);
    // The BY_DRIVER open must be closed before the child is destroyed, since an open driver
    // reference stands in the way of uninstalling its protocol.
    gBS->CloseProtocol(Instance->IpChild, &gEfiIp4ProtocolGuid, service->DriverImage, service->Controller);
    Instance->Ip = nullptr;
  }
  if (Instance->IpChild != nullptr) {
    ServiceChildDestroy(service->Controller, service->DriverImage, &gEfiIp4ServiceBindingProtocolGuid,
                        Instance->IpChild);
    Instance->IpChild = nullptr;
  }
  // The event goes last: until the IPv4 child is gone, a receive posted there may still signal it.
  if (Instance->IpRxToken.Event != nullptr) {
    gBS->CloseEvent(Instance->IpRxToken.Event);
    Instance->IpRxToken.Event = nullptr;
  }
}

// Makes the child's IPv4 child and configures it. EFI_NO_MAPPING leaves it configured,
// waiting for the default address.
EFI_STATUS MakeIpChild(UDP4_INSTANCE_DATA *Instance, const EFI_UDP4_CONFIG_DATA &Config) {
  UDP4_SERVICE_DATA *service = Instance->Service;
  // The event is made once per IPv4 child and serves each receive posted on it. Its notification
  // level, TPL_CALLBACK, is the one Udp4Configure holds, so it cannot interrupt a configuration
  // under way.
  EFI_STATUS status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Udp4IpReceived, Instance,
                                       &Instance->IpRxToken.Event);
  if (EFI_ERROR(status)) {
    Instance->IpRxToken.Event = nullptr;
    return status;
  }
  status = ServiceChildCreate(service->Controller, service->DriverImage, &gEfiIp4ServiceBindingProtocolGuid,
                              &Instance->IpChild);
  // Fields of failed steps are set to null because ReleaseIpChild decides by them what there is to
  // undo.
  if (EFI_ERROR(status)) Instance->IpChild = nullptr;
  if (!EFI_ERROR(status)) {
    // Opening BY_DRIVER in the controller's name records this driver as a user of the IPv4 child,
    // which is how the firmware finds it when that child has to go.
    status = gBS->OpenProtocol(Instance->IpChild, &gEfiIp4ProtocolGuid, reinterpret_cast<VOID **>(&Instance->Ip),
                               service->DriverImage, service->Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
    if (EFI_ERROR(status)) Instance->Ip = nullptr;
  }
  if (!EFI_ERROR(status)) {
    EFI_IP4_CONFIG_DATA ip = IpConfigFor(Config);
    status = Instance->Ip->Configure(Instance->Ip, &ip);
  }
  // A real failure is cleaned up here, so the caller has nothing to undo. EFI_NO_MAPPING keeps
  // everything and is still returned.
  if (EFI_ERROR(status) && status != EFI_NO_MAPPING) ReleaseIpChild(Instance);
  return status;
}

}  // namespace

// A static address comes from the configuration; a default one is asked of the IPv4 child on each
// call, so with UseDefaultAddress the child must be configured, or Ip is null.
bool Udp4StationAddress(UDP4_INSTANCE_DATA *Instance, UINT32 *Station) {
  if (!Instance->ConfigData.UseDefaultAddress) {
    *Station = HostAddress(Instance->ConfigData.StationAddress);
    return true;
  }
  // The default address may come (DHCP) or change (a new policy) under a configured child.
  EFI_IP4_MODE_DATA mode;
  // The mode data is filled only when the call succeeds, so the status has to be tested before
  // IsConfigured.
  if (EFI_ERROR(Instance->Ip->GetModeData(Instance->Ip, &mode, nullptr, nullptr)) || !mode.IsConfigured) return false;
  Instance->Station = HostAddress(mode.ConfigData.StationAddress);
  *Station = Instance->Station;
  return true;
}

EFI_STATUS EFIAPI Udp4GetModeData(EFI_UDP4_PROTOCOL *This, EFI_UDP4_CONFIG_DATA *Udp4ConfigData,
                                  EFI_IP4_MODE_DATA *Ip4ModeData, EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData,
                                  EFI_SIMPLE_NETWORK_MODE *SnpModeData) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  UDP4_INSTANCE_DATA *instance = Udp4InstanceFromProtocol(This);
  TplScope level(TPL_CALLBACK);
  // Only the UDP configuration needs a configured child; a caller that wants just the lower
  // layers' data is still served.
  if (!instance->Configured && Udp4ConfigData != nullptr) return EFI_NOT_STARTED;
  if (Udp4ConfigData != nullptr) *Udp4ConfigData = instance->ConfigData;
  if (Ip4ModeData == nullptr && MnpConfigData == nullptr && SnpModeData == nullptr) return EFI_SUCCESS;
  // An unconfigured child answers for the layers below through the service's IPv4 child.
  EFI_IP4_PROTOCOL *ip = instance->Configured ? instance->Ip : instance->Service->Ip;
  return ip->GetModeData(ip, Ip4ModeData, MnpConfigData, SnpModeData);
}

// Takes one of three ways: null undoes the configuration, a configured child is changed in place,
// and any other is built from scratch. EFI_NO_MAPPING is returned to the caller although the
// configuration has been kept.
EFI_STATUS EFIAPI Udp4Configure(EFI_UDP4_PROTOCOL *This, EFI_UDP4_CONFIG_DATA *UdpConfigData) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  UDP4_INSTANCE_DATA *instance = Udp4InstanceFromProtocol(This);
  UDP4_SERVICE_DATA *service = instance->Service;
  TplScope level(TPL_CALLBACK);
  if (UdpConfigData == nullptr) {
    if (instance->Configured) Udp4InstanceReset(instance);
    return EFI_SUCCESS;
  }
  if (!ConfigValid(*UdpConfigData)) return EFI_INVALID_PARAMETER;

  if (instance->Configured) {
    if (!Reconfigurable(instance->ConfigData, *UdpConfigData)) return EFI_ALREADY_STARTED;
    // The change is made on a copy, so the caller's structure is not written to.
    EFI_UDP4_CONFIG_DATA config = *UdpConfigData;
    // Reconfigurable lets 0 pass, so the port in use is put back: a child on 49152 reconfigured
    // with 0 stays on 49152.
    config.StationPort = instance->ConfigData.StationPort;
    EFI_IP4_CONFIG_DATA ip = IpConfigFor(config);
    // IPv4 aborts our posted receive when it is reconfigured; it is posted again below.
    EFI_STATUS status = instance->Ip->Configure(instance->Ip, &ip);
    // The old ConfigData stays in force after a failure, as it is replaced only below.
    if (EFI_ERROR(status) && status != EFI_NO_MAPPING) return status;
    instance->ConfigData = config;
    // A status other than EFI_NOT_READY means IPv4 has finished the token. Its notification cannot
    // have run since, because this code holds TPL_CALLBACK.
    if (instance->RxPosted && instance->IpRxToken.Status != EFI_NOT_READY) {
      // The abort is ours: take it back before its notification sees it.
      instance->RxPosted = false;
      // The token may have completed with a datagram rather than an abort; signalling its recycle
      // event gives the buffers back to IPv4.
      if (instance->IpRxToken.Packet.RxData != nullptr)
        gBS->SignalEvent(instance->IpRxToken.Packet.RxData->RecycleSignal);
    }
    Udp4PostReceive(instance);
    return status;
  }

  EFI_UDP4_CONFIG_DATA config = *UdpConfigData;
  if (config.StationPort != 0) {
    // The asking child's own flag decides: with AllowDuplicatePort set the port is not looked up
    // at all.
    if (!config.AllowDuplicatePort && PortTaken(service, instance, config.StationPort)) return EFI_ACCESS_DENIED;
  } else {
    config.StationPort = PickPort(service, instance);
    if (config.StationPort == 0) return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS status = MakeIpChild(instance, config);
  if (EFI_ERROR(status) && status != EFI_NO_MAPPING) return status;
  // The port counts as taken only once Configured is set, so a failure above leaves nothing to
  // give back.
  instance->ConfigData = config;
  instance->Station = HostAddress(config.StationAddress);
  instance->IcmpError = EFI_SUCCESS;
  instance->Configured = true;
  return status;
}

// The order matters: tokens are cancelled and sends detached while the IPv4 child still exists,
// and only then is it released. A child that is not configured is left alone, so repeated calls do
// no harm.
VOID Udp4InstanceReset(UDP4_INSTANCE_DATA *Instance) {
  if (!Instance->Configured) return;
  // The posted IPv4 receive goes with the last waiting token.
  Udp4CancelTokens(Instance, nullptr);
  // Sends IPv4 still holds finish by themselves, signalling the caller's tokens then.
  for (UDP4_TX_WRAP *wrap : LIST_RECORDS(&Instance->Sends, UDP4_TX_WRAP, Link, RECORD_NO_SIGNATURE)) {
    ListRemove(&wrap->Link);
    // The link is pointed at itself, so the wrap keeps no pointer into the child's list, which may
    // be freed before IPv4 is done.
    ListInitHead(&wrap->Link);
    wrap->Instance = nullptr;
  }
  ReleaseIpChild(Instance);
  Instance->Configured = false;
  Instance->IcmpError = EFI_SUCCESS;
}

EFI_STATUS EFIAPI Udp4Groups(EFI_UDP4_PROTOCOL *This, BOOLEAN JoinFlag, EFI_IPv4_ADDRESS *MulticastAddress) {
  // Leaving without an address is allowed and means all groups, as in the UEFI standard; joining
  // needs one.
  if (This == nullptr || (JoinFlag && MulticastAddress == nullptr)) return EFI_INVALID_PARAMETER;
  if (MulticastAddress != nullptr && AddressClass(HostAddress(*MulticastAddress)) != IP4_ADDR_CLASSD)
    return EFI_INVALID_PARAMETER;
  UDP4_INSTANCE_DATA *instance = Udp4InstanceFromProtocol(This);
  TplScope level(TPL_CALLBACK);
  // Without a configuration Ip is null, so this test also guards the call below.
  if (!instance->Configured) return EFI_NOT_STARTED;
  return instance->Ip->Groups(instance->Ip, JoinFlag, MulticastAddress);
}

// The route arguments are not examined here; IPv4 judges them, and its status goes back unchanged.
EFI_STATUS EFIAPI Udp4Routes(EFI_UDP4_PROTOCOL *This, BOOLEAN DeleteRoute, EFI_IPv4_ADDRESS *SubnetAddress,
                             EFI_IPv4_ADDRESS *SubnetMask, EFI_IPv4_ADDRESS *GatewayAddress) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  UDP4_INSTANCE_DATA *instance = Udp4InstanceFromProtocol(This);
  TplScope level(TPL_CALLBACK);
  if (!instance->Configured) return EFI_NOT_STARTED;
  return instance->Ip->Routes(instance->Ip, DeleteRoute, SubnetAddress, SubnetMask, GatewayAddress);
}
