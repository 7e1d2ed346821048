/*
 * Opens a frame layer by layer, Ethernet, IPv4, UDP, then DHCP, and returns nullopt at the first
 * layer that does not parse or is not that of a DHCPACK to the client.
 */
#include "platform/host/runner/LeaseWatch.h"

#include <cstring>

#include "net/wire/DhcpWire.h"
#include "net/wire/EthernetWire.h"
#include "net/wire/Ip4Wire.h"
#include "net/wire/UdpWire.h"

namespace runner {

std::optional<LeaseSeen> LeaseOfAck(const host::Frame &frame, const host::MacAddress &client) {
  ETHER_FRAME_VIEW ether;
  if (!EtherWireParse(frame.data(), UINT32(frame.size()), ETHER_ADDRESS_SIZE, &ether).Passed() ||
      ether.Type != ETHER_TYPE_IPV4)
    return std::nullopt;
  IP4_WIRE_VIEW ip;
  if (!Ip4WireParse(ether.Payload, ether.PayloadLength, &ip).Passed() || ip.Header->Protocol != IP4_PROTOCOL_UDP)
    return std::nullopt;
  UDP_WIRE_VIEW udp;
  if (!UdpWireParse(ip.Payload, ip.PayloadLength, Ip4WireSource(*ip.Header), Ip4WireDestination(*ip.Header), &udp)
           .Passed() ||
      udp.DestinationPort != DHCP_CLIENT_PORT)
    return std::nullopt;
  DHCP_WIRE_VIEW dhcp;
  // Only the leading bytes of the hardware address field are compared, as many as an Ethernet MAC
  // has.
  if (!DhcpWireParse(udp.Payload, udp.PayloadLength, &dhcp).Passed() || dhcp.Header->Op != DHCP_OP_REPLY ||
      DhcpWireMessageType(dhcp) != DHCP_ACK || std::memcmp(dhcp.Header->ClientHw, client.data(), client.size()) != 0)
    return std::nullopt;
  LeaseSeen lease;
  lease.address = ReadBigEndian32(dhcp.Header->YourAddress);
  DhcpWireAddressOption(dhcp, DHCP_OPTION_SERVER_ID, &lease.server);
  UINT32 seconds = 0;
  // Without the option leaseTime stays empty, which keeps it apart from a lease time of 0.
  if (DhcpWireUint32Option(dhcp, DHCP_OPTION_LEASE_TIME, &seconds)) lease.leaseTime = seconds;
  return lease;
}

}  // namespace runner
