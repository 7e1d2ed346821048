// A UDP4 service on a controller that stands for the whole stack below it: every datagram a
// child transmits goes to the test's handler (a scripted server, say), and datagrams the
// test delivers complete the receive tokens of the child bound to their port. For drivers
// above UDP4 (MTFTP4) tested on their own: no segment, no IPv4, every datagram exactly as the
// test means it, pieces and ICMP errors included.
//
//   host::ScriptedUdp4 udp(nic);
//   udp.onSend = [&](const host::UdpDatagram &d) { server.Receive(d); };
//   udp.Deliver(datagram);                 // to the child on datagram.destinationPort
//
// Deliveries go out at once, or options.latency later on the virtual clock; a child with no
// receive posted keeps up to options.queueLimit of them. Each delivered datagram is lent to
// the consumer until it signals the recycle event (Lent() counts those out); the events of
// recycled ones are closed at the next call into the service.
#pragma once

#include <uefi/protocol/Udp4.h>

#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "platform/host/boot/ScriptedService.h"
#include "platform/host/net/ScriptedTftpServer.h"

namespace host {

class ScriptedUdp4 : public ScriptedService<EFI_UDP4_PROTOCOL> {
 public:
  struct Options {
    Ip4Address station = {192, 0, 2, 100};  // the source of a child on the default address
    uint32_t maxPacketSize = 1480;          // the IPv4 payload GetModeData reports
    size_t queueLimit = 256;
    uint64_t latency = 0;  // 100 ns units
    // Delivered payloads come in pieces of at most this many bytes (0: one piece).
    uint32_t pieceSize = 0;
  };
  struct Calls {
    std::vector<EFI_UDP4_CONFIG_DATA> configs;  // every Configure with data
    std::vector<Ip4Address> routes;             // the gateways of routes added
    uint64_t transmits = 0;
    uint64_t polls = 0;
    uint64_t queueDrops = 0;
  };

  explicit ScriptedUdp4(EFI_HANDLE controller, Firmware &firmware = Firmware::Current());
  ~ScriptedUdp4();

  std::function<void(const UdpDatagram &)> onSend;
  // Delivers to the configured child whose port is datagram.destinationPort; false when
  // there is none (the datagram is lost).
  bool Deliver(UdpDatagram datagram);
  // Completes the posted receive of the child on port with EFI_ICMP_ERROR.
  bool DeliverIcmpError(uint16_t port);
  // The port of the child configured last, 0 before.
  uint16_t LastPort() const { return lastPort_; }
  size_t Lent() const;

  Options options;
  Calls calls;

 private:
  struct Lending;
  struct ChildState {
    bool configured = false;
    EFI_UDP4_CONFIG_DATA config{};
    uint16_t port = 0;
    std::deque<EFI_UDP4_COMPLETION_TOKEN *> receives;
    std::deque<UdpDatagram> queue;
  };

  void ChildDestroyed(const EFI_UDP4_PROTOCOL *protocol) override;
  ChildState *StateOf(const EFI_UDP4_PROTOCOL *This);
  void DeliverNow(UdpDatagram datagram);
  // Closes the recycle events of recycled datagrams, outside any notification of theirs.
  void Purge();
  void Complete(ChildState &state, EFI_UDP4_COMPLETION_TOKEN *token, const UdpDatagram &datagram);

  static EFI_STATUS EFIAPI GetModeData(EFI_UDP4_PROTOCOL *This, EFI_UDP4_CONFIG_DATA *Udp4ConfigData,
                                       EFI_IP4_MODE_DATA *Ip4ModeData, EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData,
                                       EFI_SIMPLE_NETWORK_MODE *SnpModeData);
  static EFI_STATUS EFIAPI Configure(EFI_UDP4_PROTOCOL *This, EFI_UDP4_CONFIG_DATA *UdpConfigData);
  static EFI_STATUS EFIAPI Groups(EFI_UDP4_PROTOCOL *This, BOOLEAN JoinFlag, EFI_IPv4_ADDRESS *MulticastAddress);
  static EFI_STATUS EFIAPI Routes(EFI_UDP4_PROTOCOL *This, BOOLEAN DeleteRoute, EFI_IPv4_ADDRESS *SubnetAddress,
                                  EFI_IPv4_ADDRESS *SubnetMask, EFI_IPv4_ADDRESS *GatewayAddress);
  static EFI_STATUS EFIAPI Transmit(EFI_UDP4_PROTOCOL *This, EFI_UDP4_COMPLETION_TOKEN *Token);
  static EFI_STATUS EFIAPI Receive(EFI_UDP4_PROTOCOL *This, EFI_UDP4_COMPLETION_TOKEN *Token);
  static EFI_STATUS EFIAPI Cancel(EFI_UDP4_PROTOCOL *This, EFI_UDP4_COMPLETION_TOKEN *Token);
  static EFI_STATUS EFIAPI Poll(EFI_UDP4_PROTOCOL *This);

  std::map<const EFI_UDP4_PROTOCOL *, ChildState> states_;
  std::map<Lending *, std::unique_ptr<Lending>> lent_;
  uint16_t nextPort_ = 49152;
  uint16_t lastPort_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace host
