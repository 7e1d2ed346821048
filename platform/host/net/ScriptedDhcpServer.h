// A DHCP server (RFC 2131) on the virtual segment, scripted by the test: it takes a scripted
// peer's frames, answers ARP for its own address, and answers DISCOVER with an OFFER and
// REQUEST with an ACK or a NAK, or not at all, from the lease it is given: any mask, router
// (0.0.0.0 included) and DNS option bytes (of any length, or none), the lease times, and
// replies unicast to the offered address or broadcast. What it heard is kept for the test;
// a test that needs a malformed reply builds one from a request and spoils it.
//
//   host::ScriptedDhcpServer server(peer, 0xC0000201);          // 192.0.2.1
//   server.script.dns = std::vector<uint8_t>{192, 0, 2, 53, 192, 0, 2, 54};
//   server.script.onRequest = host::DhcpAnswer::Nak;
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/host/net/ScriptedPeer.h"

namespace host {

enum class DhcpAnswer { Reply, Nak, Silent };
// Unicast to the offered address (what dnsmasq does with the broadcast flag clear), broadcast,
// or as the client's broadcast flag asks.
enum class DhcpDelivery { AsFlagAsks, Unicast, Broadcast };

struct DhcpLeaseScript {
  uint32_t offered = 0xC0000264;                  // 192.0.2.100
  std::optional<uint32_t> mask = 0xFFFFFF00;      // option 1
  std::optional<uint32_t> router = 0xC0000201;    // option 3 (0 is sent as 0.0.0.0)
  std::optional<std::vector<uint8_t>> dns;        // option 6, its bytes as they are
  uint32_t lease = 3600;                          // option 51
  uint32_t renewal = 0, rebinding = 0;            // options 58 and 59 when not 0
  DhcpAnswer onDiscover = DhcpAnswer::Reply;
  DhcpAnswer onRequest = DhcpAnswer::Reply;
  DhcpDelivery delivery = DhcpDelivery::AsFlagAsks;
  // Rewrites each reply's DHCP message before it goes (fields, options, lengths).
  std::function<void(std::vector<uint8_t> &message)> spoil;
};

// One message a client sent, as the server read it.
struct DhcpHeard {
  uint8_t type = 0;
  uint32_t xid = 0;
  bool broadcastFlag = false;
  uint32_t ciaddr = 0, srcIp = 0, dstIp = 0;
  std::optional<uint32_t> requested, serverId;
  std::vector<uint8_t> parameters;  // option 55
  MacAddress chaddr{};
  MacAddress srcMac{};
  std::vector<uint8_t> message;
};

class ScriptedDhcpServer {
 public:
  ScriptedDhcpServer(ScriptedPeer &peer, uint32_t address);
  ScriptedDhcpServer(const ScriptedDhcpServer &) = delete;
  ScriptedDhcpServer &operator=(const ScriptedDhcpServer &) = delete;

  uint32_t Address() const { return address_; }
  // The reply of a type (2 OFFER, 5 ACK, 6 NAK) to what was heard, as the script makes it.
  std::vector<uint8_t> Reply(const DhcpHeard &to, uint8_t type) const;
  // An Ethernet frame from the server carrying Message over UDP 67 -> 68 to dstIp (the
  // client's MAC from the request unless dstIp is the broadcast). Faults for the bad-input
  // tests: a checksum that does not verify, and a UDP length field other than the real one.
  Frame Wrap(const DhcpHeard &to, const std::vector<uint8_t> &message, uint32_t dstIp, bool badChecksum = false,
             std::optional<uint16_t> udpLength = std::nullopt) const;
  // Sends a frame to the segment, as the server.
  void Send(Frame frame) { peer_.Inject(std::move(frame)); }

  DhcpLeaseScript script;
  std::vector<DhcpHeard> heard;

 private:
  void Arrive(const Frame &frame);
  void AnswerArp(const Frame &frame);
  void Answer(const DhcpHeard &request);

  ScriptedPeer &peer_;
  uint32_t address_;
};

}  // namespace host
