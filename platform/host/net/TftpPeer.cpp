/*
 * Puts a scripted TFTP server on the virtual Ethernet segment by doing its ARP, IPv4 and UDP work
 * in both directions. Incoming frames are parsed layer by layer, the sender's MAC is remembered,
 * and the datagram goes to the server; outgoing datagrams are wrapped, cut into IPv4 fragments and
 * injected as frames. The remembered MACs tie the two paths together: nothing is sent to an
 * address that has not been heard from first.
 */
#include "platform/host/net/TftpPeer.h"

#include <algorithm>
#include <cstring>

#include "net/wire/ArpWire.h"
#include "net/wire/Ip4Wire.h"
#include "net/wire/UdpWire.h"

namespace host {

namespace {

uint32_t HostOrder(const Ip4Address &a) {
  return (uint32_t(a[0]) << 24) | (uint32_t(a[1]) << 16) | (uint32_t(a[2]) << 8) | a[3];
}
Ip4Address AddressAt(const uint8_t *p) { return {p[0], p[1], p[2], p[3]}; }
Ip4Address AddressOf(uint32_t a) { return {uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)}; }

// The IPv4 payload one Ethernet frame carries, in whole fragment units.
constexpr uint32_t kFragmentPayload = (ETHER_MTU - IP4_HEADER_MIN) / IP4_FRAGMENT_UNIT * IP4_FRAGMENT_UNIT;

}  // namespace

// The server member is built before the others, so its send callback must not run until
// construction is over. Both callbacks capture this, so the object must stay where it was built.
TftpPeer::TftpPeer(EthernetSegment &segment, const MacAddress &mac, const Ip4Address &address)
    : server(segment.Fw(), address, [this](UdpDatagram d) { Send(d); }),
      peer_(segment.AddPeer(mac)),
      address_(address) {
  peer_.SetHandler([this](ScriptedPeer &, const Frame &frame) { Arrive(frame); });
}

void TftpPeer::Arrive(const Frame &frame) {
  ETHER_FRAME_VIEW ether{};
  if (!EtherWireParse(frame.data(), uint32_t(frame.size()), ETHER_ADDRESS_SIZE, &ether).Passed()) return;
  MacAddress source;
  std::copy_n(ether.Source, 6, source.begin());
  if (ether.Type == ETHER_TYPE_ARP) {
    ARP_IPV4_VIEW arp{};
    if (!ArpWireParse(ether.Payload, ether.PayloadLength, ARP_HARDWARE_ETHERNET, ETHER_ADDRESS_SIZE, &arp).Passed() ||
        arp.Operation != ARP_OPERATION_REQUEST || AddressAt(arp.TargetIp) != address_)
      return;
    neighbours_[AddressAt(arp.SenderIp)] = source;
    std::vector<uint8_t> reply(ArpIpv4PacketSize(ETHER_ADDRESS_SIZE));
    // The requester's addresses become the target of the reply, and ours the sender.
    const ARP_IPV4_VIEW answer = {ARP_OPERATION_REPLY, peer_.Mac().data(), address_.data(), arp.SenderHw,
                                  arp.SenderIp};
    ArpWireEmit(reply.data(), uint32_t(reply.size()), ARP_HARDWARE_ETHERNET, ETHER_ADDRESS_SIZE, answer);
    peer_.Inject(BuildFrame(source, peer_.Mac(), ETHER_TYPE_ARP, reply));
    return;
  }
  if (ether.Type != ETHER_TYPE_IPV4) return;
  IP4_WIRE_VIEW ip{};
  // IPv4 that is not UDP for our address counts as a bad frame, a ping included; other frame types
  // are ignored uncounted.
  if (!Ip4WireParse(ether.Payload, ether.PayloadLength, &ip).Passed() || ip.Header->Protocol != IP4_PROTOCOL_UDP ||
      Ip4WireDestination(*ip.Header) != HostOrder(address_)) {
    badFrames_++;
    return;
  }
  // The client's requests and acknowledgements are small; a fragment is not one of them.
  if (Ip4WireMoreFragments(*ip.Header) || Ip4WireFragmentOffsetBytes(*ip.Header) != 0) {
    badFrames_++;
    return;
  }
  const uint32_t from = Ip4WireSource(*ip.Header);
  UDP_WIRE_VIEW udp{};
  if (!UdpWireParse(ip.Payload, ip.PayloadLength, from, HostOrder(address_), &udp).Passed()) {
    badFrames_++;
    return;
  }
  // Learnt only once the UDP check has passed, but before the loss hook, so a request the test
  // drops still leaves a MAC to send to.
  neighbours_[AddressOf(from)] = source;
  UdpDatagram datagram{AddressOf(from), udp.SourcePort, address_, udp.DestinationPort,
                       std::vector<uint8_t>(udp.Payload, udp.Payload + udp.PayloadLength)};
  if (lose_ && lose_(datagram, true)) return;
  server.Receive(datagram);
}

void TftpPeer::SendFrom(const UdpDatagram &datagram) { Send(datagram); }

void TftpPeer::Send(const UdpDatagram &datagram) {
  if (lose_ && lose_(datagram, false)) return;
  auto neighbour = neighbours_.find(datagram.destination);
  if (neighbour == neighbours_.end()) return;  // nobody we heard from
  const uint32_t source = HostOrder(datagram.source), destination = HostOrder(datagram.destination);
  std::vector<uint8_t> udp(UDP_HEADER_SIZE + datagram.payload.size());
  std::copy(datagram.payload.begin(), datagram.payload.end(), udp.begin() + UDP_HEADER_SIZE);
  // The UDP checksum covers the payload and both IP addresses, so the payload is in place first
  // and the datagram is finished before it is cut.
  UdpWireEmit(udp.data(), uint32_t(udp.size()), datagram.sourcePort, datagram.destinationPort,
              uint32_t(datagram.payload.size()), source, destination);
  // All fragments of one datagram share this number; the receiver joins them by it.
  const uint16_t identification = identification_++;
  // A 4100-byte payload is 4108 bytes with the UDP header: fragments of 1480, 1480 and 1148 bytes
  // at offsets 0, 1480 and 2960, written as 0, 185 and 370 units of 8. Only the last lacks the
  // more-fragments flag.
  for (size_t offset = 0; offset < udp.size(); offset += kFragmentPayload) {
    const size_t length = std::min<size_t>(kFragmentPayload, udp.size() - offset);
    const bool more = offset + length < udp.size();
    IP4_HEADER header{};
    header.TotalLength = uint16_t(IP4_HEADER_MIN + length);
    header.Identification = identification;
    header.Fragmentation = uint16_t(offset / IP4_FRAGMENT_UNIT) | (more ? IP4_FLAG_MORE_FRAGMENTS : 0);
    header.TimeToLive = 64;
    header.Protocol = IP4_PROTOCOL_UDP;
    header.SourceAddress = source;
    header.DestinationAddress = destination;
    std::vector<uint8_t> packet(IP4_HEADER_MIN + length);
    Ip4WireEmit(packet.data(), uint32_t(packet.size()), header, nullptr, 0);
    std::copy_n(udp.begin() + ptrdiff_t(offset), length, packet.begin() + IP4_HEADER_MIN);
    peer_.Inject(BuildFrame(neighbour->second, peer_.Mac(), ETHER_TYPE_IPV4, packet));
  }
}

}  // namespace host
