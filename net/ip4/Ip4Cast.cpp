// Address classification over a service's interfaces.
#include "net/ip4/Ip4Cast.h"

#include "net/ip4/Ip4Igmp.h"

// Ranks an address against one interface's own and broadcast addresses, then uses that check to
// decide what a received datagram is to the whole host. The host check tries the configured
// interfaces first, then the limited broadcast, then the groups held by the IGMP code. The finders
// walk the same interface list and return the first match, so list order decides between
// overlapping subnets.
INTN Ip4AddressCastOnInterface(UINT32 Address, const IP4_LINK_IF *Interface) {
  if (Address == Interface->LocalAddress) return Ip4CastLocalHost;
  if (Address == Interface->SubnetBroadcast) return Ip4CastSubnetBroadcast;
  if (Address == Interface->ClassBroadcast) return Ip4CastNetBroadcast;
  return Ip4CastNone;
}

INTN Ip4AddressCastForHost(IP4_SERVICE_DATA *IpSb, UINT32 Dst, UINT32 Src) {
  const INTN base = IpSb->MnpSettings.EnablePromiscuousReceive ? Ip4CastPromiscuous : Ip4CastNone;
  for (IP4_LINK_IF *interface : IP4_INTERFACES(IpSb)) {
    if (!interface->Configured) continue;
    // A source that is a broadcast address there says nothing about us on that interface.
    if (Ip4IsBroadcastCast(Ip4AddressCastOnInterface(Src, interface))) continue;
    const INTN cast = Ip4AddressCastOnInterface(Dst, interface);
    // The first interface whose cast outranks base wins, even if a later one would rank higher.
    if (cast > base) return cast;
  }
  if (Dst == IP4_LIMITED_BROADCAST) {
    const IP4_LINK_IF *interface = Ip4FindInterfaceBySubnet(IpSb, Src);
    if (interface != nullptr && !Ip4IsBroadcastCast(Ip4AddressCastOnInterface(Src, interface)))
      return Ip4CastLimitedBroadcast;
    return base;
  }
  if (Ip4IsMulticast(Dst)) return Ip4IgmpFind(IpSb, Dst) != nullptr ? Ip4CastMulticast : base;
  return base;
}

IP4_LINK_IF *Ip4FindInterfaceBySubnet(IP4_SERVICE_DATA *IpSb, UINT32 Address) {
  for (IP4_LINK_IF *interface : IP4_INTERFACES(IpSb))
    if (interface->Configured && ((Address ^ interface->LocalAddress) & interface->Netmask) == 0) return interface;
  return nullptr;
}

IP4_LINK_IF *Ip4FindInterfaceByAddress(IP4_SERVICE_DATA *IpSb, UINT32 Address) {
  for (IP4_LINK_IF *interface : IP4_INTERFACES(IpSb))
    if (interface->Configured && interface->LocalAddress == Address) return interface;
  return nullptr;
}

IP4_LINK_IF *Ip4FindInterfaceByConfig(IP4_SERVICE_DATA *IpSb, UINT32 Address, UINT32 Mask) {
  for (IP4_LINK_IF *interface : IP4_INTERFACES(IpSb))
    if (interface->Configured && interface->LocalAddress == Address && interface->Netmask == Mask) return interface;
  return nullptr;
}
