/*
 * Turns one Ethernet frame into a line of text by walking down its layers: FrameLine reads the
 * Ethernet header and hands the payload to the IPv4 or ARP helper, and the IPv4 helper hands its
 * own payload to ICMP, IGMP or UDP. Each layer adds text that begins with a space, so the pieces
 * join without further separators. A parser's refusal ends the walk, and what the outer layers
 * said stays in the line. No state is kept between frames.
 */
#include "platform/host/runner/FrameLine.h"

#include <cstdio>

#include "net/lib/NetChecksum.h"
#include "net/wire/ArpWire.h"
#include "net/wire/EthernetWire.h"
#include "net/wire/IcmpWire.h"
#include "net/wire/IgmpWire.h"
#include "net/wire/Ip4Wire.h"
#include "net/wire/UdpWire.h"
#include "platform/host/runner/RunnerOptions.h"

namespace runner {

namespace {

std::string Mac(const UINT8 *mac) {
  // Six pairs of digits and five colons make 17 characters; the eighteenth is the terminator.
  char text[18];
  std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return text;
}

std::string Refused(const NET_CHECK &check) { return std::string(" (") + NetDropReasonText(check.Reason) + ")"; }

std::string IcmpText(const UINT8 *message, UINT32 length) {
  ICMP_WIRE_VIEW icmp;
  // The sum covers the whole message and is taken only when a full header is there; a shorter
  // message goes to the parser with 0 and its true length.
  const UINT32 sum = length >= ICMP_HEADER_SIZE ? InetSumBlock(message, length) : 0;
  const NET_CHECK check = IcmpWireParse(message, length, UINT16(sum), &icmp);
  if (!check.Passed()) return " ICMP" + Refused(check);
  switch (icmp.Type) {
    case ICMP_ECHO_REQUEST: return " ICMP echo request";
    case ICMP_ECHO_REPLY: return " ICMP echo reply";
    case ICMP_DESTINATION_UNREACHABLE: return " ICMP unreachable code " + std::to_string(icmp.Code);
    default: return " ICMP type " + std::to_string(icmp.Type);
  }
}

std::string IgmpText(const UINT8 *message, UINT32 length) {
  IGMP_WIRE_VIEW igmp;
  const UINT16 sum = length >= IGMP_MESSAGE_SIZE ? InetSumBlock(message, length) : 0;
  const NET_CHECK check = IgmpWireParse(message, length, sum, &igmp);
  if (!check.Passed()) return " IGMP" + Refused(check);
  const std::string group = " " + Ipv4Text(igmp.GroupAddress);
  switch (igmp.Type) {
    case IGMP_MEMBERSHIP_QUERY: return " IGMP query" + group;
    case IGMP_V1_MEMBERSHIP_REPORT: return " IGMP v1 report" + group;
    case IGMP_V2_MEMBERSHIP_REPORT: return " IGMP report" + group;
    case IGMP_LEAVE_GROUP: return " IGMP leave" + group;
    default: return " IGMP type " + std::to_string(igmp.Type);
  }
}

std::string DatagramText(const UINT8 *packet, UINT32 length) {
  IP4_WIRE_VIEW ip;
  const NET_CHECK check = Ip4WireParse(packet, length, &ip);
  if (!check.Passed()) return " IPv4" + Refused(check);
  const IP4_HEADER &header = *ip.Header;
  std::string line = " IPv4 " + Ipv4Text(Ip4WireSource(header)) + " > " + Ipv4Text(Ip4WireDestination(header));
  const UINT32 offset = Ip4WireFragmentOffsetBytes(header);
  // A fragment holds part of the message, whose checksum and lengths cannot be checked.
  if (offset != 0 || Ip4WireMoreFragments(header)) {
    // With protocol 17, identification 7 and offset 1480 this adds "protocol 17 fragment 7@1480".
    // A plus sign follows while more fragments are to come, so a first fragment ends in "@0+" and
    // the last one has no plus.
    line += " protocol " + std::to_string(header.Protocol) + " fragment " +
            std::to_string(Ip4WireIdentification(header)) + "@" + std::to_string(offset);
    return Ip4WireMoreFragments(header) ? line + "+" : line;
  }
  switch (header.Protocol) {
    case IP4_PROTOCOL_ICMP: return line + IcmpText(ip.Payload, ip.PayloadLength);
    case IP4_PROTOCOL_IGMP: return line + IgmpText(ip.Payload, ip.PayloadLength);
    case IP4_PROTOCOL_UDP: {
      UDP_WIRE_VIEW udp;
      // The UDP checksum also covers the IPv4 addresses, so the parser needs them. A refused
      // datagram is shown as UDP without ports or reason.
      if (!UdpWireParse(ip.Payload, ip.PayloadLength, Ip4WireSource(header), Ip4WireDestination(header), &udp)
               .Passed())
        return line + " UDP";
      return line + " UDP " + std::to_string(udp.SourcePort) + " > " + std::to_string(udp.DestinationPort);
    }
    default: return line + " protocol " + std::to_string(header.Protocol);
  }
}

std::string ArpText(const UINT8 *packet, UINT32 length) {
  ARP_IPV4_VIEW arp;
  // Asking for Ethernet and six-byte hardware addresses is what lets Mac read six bytes at
  // SenderHw below.
  const NET_CHECK check = ArpWireParse(packet, length, ARP_HARDWARE_ETHERNET, ETHER_ADDRESS_SIZE, &arp);
  if (!check.Passed()) return " ARP" + Refused(check);
  if (arp.Operation == ARP_OPERATION_REQUEST)
    return " ARP who-has " + Ipv4Text(ReadBigEndian32(arp.TargetIp)) + " tell " +
           Ipv4Text(ReadBigEndian32(arp.SenderIp));
  return " ARP reply " + Ipv4Text(ReadBigEndian32(arp.SenderIp)) + " is-at " + Mac(arp.SenderHw);
}

}  // namespace

std::string FrameLine(const char *direction, const host::Frame &frame) {
  std::string line = std::string(direction) + " " + std::to_string(frame.size());
  ETHER_FRAME_VIEW ether;
  const NET_CHECK check = EtherWireParse(frame.data(), UINT32(frame.size()), ETHER_ADDRESS_SIZE, &ether);
  // A frame refused here gets only its direction, size and the reason, since there is no parsed
  // header to take addresses from.
  if (!check.Passed()) return line + Refused(check);
  line += " " + Mac(ether.Source) + " > " + Mac(ether.Destination);
  switch (ether.Type) {
    case ETHER_TYPE_IPV4: return line + DatagramText(ether.Payload, ether.PayloadLength);
    case ETHER_TYPE_ARP: return line + ArpText(ether.Payload, ether.PayloadLength);
    default: {
      char type[16];
      std::snprintf(type, sizeof(type), " type %04x", ether.Type);
      return line + type;
    }
  }
}

}  // namespace runner
