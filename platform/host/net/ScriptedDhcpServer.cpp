/*
 * Acts as a DHCP server behind a scripted peer, whose handler passes each frame to Arrive. Arrive
 * answers ARP itself, or parses IPv4, UDP and DHCP in turn, records the message in heard and calls
 * Answer. Answer picks the reply type and destination from script, then Reply builds the message,
 * Wrap adds the UDP, IP and Ethernet headers, and Send injects the frame. The script is read for
 * each request, so a test can change it between messages.
 */
#include "platform/host/net/ScriptedDhcpServer.h"

#include <cstring>

#include "net/lib/NetChecksum.h"
#include "net/wire/ArpWire.h"
#include "net/wire/DhcpWire.h"
#include "net/wire/Ip4Wire.h"
#include "net/wire/UdpWire.h"

namespace host {

namespace {

// Writes the most significant byte first, as network order needs: 0xC0000201 becomes C0 00 02 01,
// which is 192.0.2.1.
void Put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}
// The casts come before the shifts because a byte promotes to int, and 0xC0 shifted left by 24
// does not fit in one.
uint32_t Get32(const uint8_t *p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }

}  // namespace

ScriptedDhcpServer::ScriptedDhcpServer(ScriptedPeer &peer, uint32_t address) : peer_(peer), address_(address) {
  // The handler captures this, so the server has to stay alive while the peer can still receive
  // frames. With a handler set, the peer queues nothing for Take.
  peer_.SetHandler([this](ScriptedPeer &, const Frame &frame) { Arrive(frame); });
}

void ScriptedDhcpServer::Arrive(const Frame &frame) {
  uint16_t type = 0;
  if (!FrameEtherType(frame, &type)) return;
  if (type == ETHER_TYPE_ARP) return AnswerArp(frame);
  if (type != ETHER_TYPE_IPV4) return;
  std::span<const uint8_t> ip = FramePayload(frame);
  IP4_WIRE_VIEW view;
  // The raw header bytes are indexed only after the parse has passed, here and for the addresses
  // below.
  if (!Ip4WireParse(ip.data(), UINT32(ip.size()), &view).Passed() || ip[9] != IP4_PROTOCOL_UDP) return;
  const uint32_t src = Get32(&ip[12]), dst = Get32(&ip[16]);
  UDP_WIRE_VIEW udp;
  if (!UdpWireParse(view.Payload, view.PayloadLength, src, dst, &udp).Passed()) return;
  // The destination address is not compared with address_; it is recorded in dstIp, so a test can
  // tell broadcast requests from unicast ones.
  if (udp.DestinationPort != DHCP_SERVER_PORT) return;
  DHCP_WIRE_VIEW dhcp;
  if (!DhcpWireParse(udp.Payload, udp.PayloadLength, &dhcp).Passed() || dhcp.Header->Op != DHCP_OP_REQUEST) return;
  DhcpHeard heard;
  heard.type = DhcpWireMessageType(dhcp);
  heard.xid = dhcp.Header->Xid.Get();
  heard.broadcastFlag = (dhcp.Header->Flags.Get() & DHCP_FLAG_BROADCAST) != 0;
  heard.ciaddr = Get32(dhcp.Header->ClientAddress);
  heard.srcIp = src;
  heard.dstIp = dst;
  uint32_t value = 0;
  // An option that is absent leaves its optional empty, which Answer relies on to tell a REQUEST
  // that names no server from one that names another.
  if (DhcpWireAddressOption(dhcp, DHCP_OPTION_REQUESTED_ADDRESS, &value)) heard.requested = value;
  if (DhcpWireAddressOption(dhcp, DHCP_OPTION_SERVER_ID, &value)) heard.serverId = value;
  DHCP_OPTION_VIEW option;
  if (DhcpWireFindOption(dhcp, DHCP_OPTION_PARAMETER_LIST, &option))
    heard.parameters.assign(option.Data, option.Data + option.Length);
  std::memcpy(heard.chaddr.data(), dhcp.Header->ClientHw, 6);
  FrameSource(frame, &heard.srcMac);
  heard.message.assign(udp.Payload, udp.Payload + udp.PayloadLength);
  // Recorded before answering, so requests that get no reply are kept too. The this-> is needed
  // because the local variable hides the member.
  this->heard.push_back(heard);
  Answer(heard);
}

void ScriptedDhcpServer::AnswerArp(const Frame &frame) {
  std::span<const uint8_t> payload = FramePayload(frame);
  ARP_IPV4_VIEW arp;
  // Only requests for the server's own address are answered; the rest get no reply.
  if (!ArpWireParse(payload.data(), UINT32(payload.size()), 1, 6, &arp).Passed() ||
      arp.Operation != ARP_OPERATION_REQUEST || Get32(arp.TargetIp) != address_)
    return;
  uint8_t ourIp[4];
  Put32(ourIp, address_);
  MacAddress asker;
  std::memcpy(asker.data(), arp.SenderHw, 6);
  uint8_t askerIp[4];
  std::memcpy(askerIp, arp.SenderIp, 4);
  // The view points at the arrays above, so they must stay in scope until ArpWireEmit has written
  // the packet.
  const ARP_IPV4_VIEW reply = {ARP_OPERATION_REPLY, peer_.Mac().data(), ourIp, asker.data(), askerIp};
  uint8_t packet[64];
  const UINT32 length = ArpWireEmit(packet, sizeof(packet), 1, 6, reply);
  peer_.Inject(BuildFrame(asker, peer_.Mac(), ETHER_TYPE_ARP, std::span<const uint8_t>(packet, length)));
}

void ScriptedDhcpServer::Answer(const DhcpHeard &request) {
  // Message types other than DISCOVER and REQUEST keep Silent and so get no answer.
  DhcpAnswer answer = DhcpAnswer::Silent;
  uint8_t type = 0;
  if (request.type == DHCP_DISCOVER) {
    answer = script.onDiscover;
    type = DHCP_OFFER;
  } else if (request.type == DHCP_REQUEST) {
    // A REQUEST in SELECTING names a server: one for another server is not ours to answer.
    if (request.serverId && *request.serverId != address_) return;
    answer = script.onRequest;
    type = DHCP_ACK;
  }
  if (answer == DhcpAnswer::Silent) return;
  if (answer == DhcpAnswer::Nak) type = DHCP_NAK;
  std::vector<uint8_t> message = Reply(request, type);
  // Runs before Wrap, so a message that spoil resizes still travels with UDP and IP lengths that
  // match it.
  if (script.spoil) script.spoil(message);
  // A NAK is broadcast whatever the delivery setting, and the ciaddr rule below leaves it out as
  // well.
  bool broadcast = script.delivery == DhcpDelivery::Broadcast ||
                   (script.delivery == DhcpDelivery::AsFlagAsks && request.broadcastFlag) || type == DHCP_NAK;
  uint32_t to = broadcast ? IP4_LIMITED_BROADCAST : script.offered;
  // RFC 2131 4.1: a client with an address (renewing) is answered there.
  if (request.ciaddr != 0 && type != DHCP_NAK) to = request.ciaddr;
  Send(Wrap(request, message, to));
}

std::vector<uint8_t> ScriptedDhcpServer::Reply(const DhcpHeard &to, uint8_t type) const {
  // The buffer is a working size; the message is cut to the length that DhcpWireEnd returns.
  std::vector<uint8_t> message(576);
  DHCP_WIRE_WRITER writer;
  DhcpWireBegin(&writer, message.data(), UINT32(message.size()));
  DHCP_HEADER *header = DhcpWireHeader(&writer);
  header->Op = DHCP_OP_REPLY;
  header->HwType = DHCP_HTYPE_ETHERNET;
  header->HwLength = 6;
  header->Xid.Set(to.xid);
  std::memcpy(header->ClientHw, to.chaddr.data(), 6);
  // A NAK grants nothing, so it carries no offered address here and no lease options below.
  if (type != DHCP_NAK) Put32(header->YourAddress, script.offered);
  Put32(header->ServerAddress, address_);
  uint8_t bytes[4];
  DhcpWireAddOption(&writer, DHCP_OPTION_MESSAGE_TYPE, 1, &type);
  Put32(bytes, address_);
  DhcpWireAddOption(&writer, DHCP_OPTION_SERVER_ID, 4, bytes);
  if (type != DHCP_NAK) {
    Put32(bytes, script.lease);
    DhcpWireAddOption(&writer, DHCP_OPTION_LEASE_TIME, 4, bytes);
    if (script.renewal != 0) {
      Put32(bytes, script.renewal);
      DhcpWireAddOption(&writer, DHCP_OPTION_RENEWAL_TIME, 4, bytes);
    }
    if (script.rebinding != 0) {
      Put32(bytes, script.rebinding);
      DhcpWireAddOption(&writer, DHCP_OPTION_REBINDING_TIME, 4, bytes);
    }
    if (script.mask) {
      Put32(bytes, *script.mask);
      DhcpWireAddOption(&writer, DHCP_OPTION_SUBNET_MASK, 4, bytes);
    }
    if (script.router) {
      Put32(bytes, *script.router);
      DhcpWireAddOption(&writer, DHCP_OPTION_ROUTER, 4, bytes);
    }
    if (script.dns) DhcpWireAddOption(&writer, DHCP_OPTION_DNS, UINT8(script.dns->size()), script.dns->data());
  }
  message.resize(DhcpWireEnd(&writer));
  return message;
}

Frame ScriptedDhcpServer::Wrap(const DhcpHeard &to, const std::vector<uint8_t> &message, uint32_t dstIp,
                               bool badChecksum, std::optional<uint16_t> udpLength) const {
  // The IP header, UDP header and message share one buffer: 300 message bytes make 20 + 8 + 300 =
  // 328.
  std::vector<uint8_t> datagram(IP4_HEADER_MIN + UDP_HEADER_SIZE + message.size());
  uint8_t *udp = datagram.data() + IP4_HEADER_MIN;
  // The payload has to be in place before UdpWireEmit, because the UDP checksum covers it.
  std::memcpy(udp + UDP_HEADER_SIZE, message.data(), message.size());
  UdpWireEmit(udp, UINT32(datagram.size() - IP4_HEADER_MIN), DHCP_SERVER_PORT, DHCP_CLIENT_PORT,
              UINT32(message.size()), address_, dstIp);
  // Flips bits in the low checksum byte once it is final, for example 0x1234 becomes 0x126E.
  if (badChecksum) udp[7] ^= 0x5A;
  // Overwrites only the UDP length field, high byte first; the buffer and the IP total length keep
  // the real size.
  if (udpLength) {
    udp[4] = uint8_t(*udpLength >> 8);
    udp[5] = uint8_t(*udpLength);
  }
  IP4_HEADER head = {};
  head.TimeToLive = 64;
  head.Protocol = IP4_PROTOCOL_UDP;
  head.TotalLength = UINT16(datagram.size());
  head.SourceAddress = address_;
  head.DestinationAddress = dstIp;
  Ip4WireEmit(datagram.data(), UINT32(datagram.size()), head, nullptr, 0);
  // Unicast goes straight to the client's hardware address without ARP, since a client still being
  // offered an address cannot answer for it yet.
  const MacAddress dstMac = dstIp == IP4_LIMITED_BROADCAST ? kBroadcastMac : to.chaddr;
  return BuildFrame(dstMac, peer_.Mac(), ETHER_TYPE_IPV4, datagram);
}

}  // namespace host
