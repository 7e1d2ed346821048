// A TFTP server as a station of the virtual segment: a scripted peer that answers ARP for its
// address and carries a ScriptedTftpServer's datagrams in IPv4 and UDP (fragmented past the
// link's 1500 bytes), so a client runs over the whole stack below it (UDP4, IPv4, ARP, MNP,
// the NIC) as it would against a real server.
//
//   host::TftpPeer tftp(*segment, {2, 0, 0, 0, 0, 0x69}, {192, 0, 2, 1});
//   tftp.server.script.files["Image"] = bytes;
//   tftp.SetLoss(...);                      // datagrams the wire loses, by a test's choice
//
// Datagrams to it with a bad checksum or a bad header are counted and dropped, as a server's
// stack would.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "platform/host/net/EthernetSegment.h"
#include "platform/host/net/ScriptedTftpServer.h"

namespace host {

class TftpPeer {
 public:
  TftpPeer(EthernetSegment &segment, const MacAddress &mac, const Ip4Address &address);

  // Called with each datagram to and from the server; true drops it on the wire.
  void SetLoss(std::function<bool(const UdpDatagram &datagram, bool toServer)> lose) { lose_ = std::move(lose); }
  // A datagram from address:port of the server's MAC, as if the server sent it.
  void SendFrom(const UdpDatagram &datagram);

  ScriptedPeer &Peer() { return peer_; }
  uint64_t BadFrames() const { return badFrames_; }

  ScriptedTftpServer server;

 private:
  void Arrive(const Frame &frame);
  void Send(const UdpDatagram &datagram);

  ScriptedPeer &peer_;
  Ip4Address address_;
  std::function<bool(const UdpDatagram &, bool)> lose_;
  uint64_t badFrames_ = 0;
  uint16_t identification_ = 1;
  // The client's MAC, learnt from its ARP requests and frames.
  std::map<Ip4Address, MacAddress> neighbours_;
};

}  // namespace host
