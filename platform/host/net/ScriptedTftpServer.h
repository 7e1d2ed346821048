// A TFTP server a test scripts (RFC 1350 reads with the options of RFC 2347 to 7440), apart
// from any transport: datagrams to it go in through Receive, its datagrams come out through
// the sender it was given, and its retransmissions run on the firmware's virtual clock. A
// UDP4 stand-in (ScriptedUdp4) or a station on the virtual segment (TftpPeer) carries them.
//
//   host::ScriptedTftpServer server(fw, kServerIp, [&](host::UdpDatagram d) { ... });
//   server.script.files["Image"] = bytes;
//   server.script.maxWindowSize = 4;        // grants at most this
//   server.script.dropOnce = {7};           // block 7's first sending is lost
//
// What it does, as servers do: a read request gets an OACK when it asks for options the
// server grants (the request's values, capped by the script), else the first window of data;
// each window is sent whole, and an ACK of a block moves the window to the block after it
// (an ACK inside the window makes the server go back there, RFC 7440). A repeated ACK changes
// nothing (RFC 1123: no sorcerer's apprentice); a window not acknowledged in time is sent
// again, a few times. Block numbers roll over from 65535 to 0. Each transfer has a port of its
// own; a datagram to a port of no transfer, or from another end, is answered with error 5.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace host {

class Firmware;

using Ip4Address = std::array<uint8_t, 4>;

struct UdpDatagram {
  Ip4Address source{};
  uint16_t sourcePort = 0;
  Ip4Address destination{};
  uint16_t destinationPort = 0;
  std::vector<uint8_t> payload;
};

class ScriptedTftpServer {
 public:
  enum class Options {
    Grant,   // the options asked, capped below
    Ignore,  // RFC 1350 only: a request is answered with data
    Refuse,  // a request with options is answered with error 8
  };
  struct Script {
    std::map<std::string, std::vector<uint8_t>> files;
    Options options = Options::Grant;
    uint32_t maxBlockSize = 65464;
    uint32_t maxWindowSize = 65535;  // 0: windowsize is never granted (dnsmasq)
    bool grantSize = true;
    // The tsize to announce instead of the file's own.
    std::optional<uint64_t> announcedSize;
    std::set<uint64_t> dropOnce;   // blocks (counted from 1, no roll-over) lost at their first sending
    std::set<uint64_t> duplicate;  // blocks sent twice in a row
    bool dropFirstOackAck = false;  // the OACK is sent again once, as if its ACK were lost
    bool neverAnswer = false;
    // When set, every request is answered with this error packet.
    std::optional<std::pair<uint16_t, std::string>> error;
    uint64_t retransmitAfter = 10000000;  // 1 s, 100 ns units
    int retransmits = 5;                  // sendings of one window after the first
  };
  struct Stats {
    std::vector<std::string> requests;  // "name mode opt=value ..." of each read request
    uint64_t dataSent = 0;              // data packets, repeats included
    uint64_t retransmitted = 0;         // windows sent again on time-out
    uint64_t acks = 0;
    uint64_t duplicateAcks = 0;
    uint64_t finished = 0;              // transfers whose last block was acknowledged
    std::vector<uint16_t> errorsReceived;
    std::vector<uint16_t> errorsSent;
  };
  using Sender = std::function<void(UdpDatagram)>;

  ScriptedTftpServer(Firmware &firmware, const Ip4Address &address, Sender sender);
  ~ScriptedTftpServer();
  ScriptedTftpServer(const ScriptedTftpServer &) = delete;
  ScriptedTftpServer &operator=(const ScriptedTftpServer &) = delete;

  // A datagram to the server (port 69 or a transfer's port).
  void Receive(const UdpDatagram &datagram);

  const Ip4Address &Address() const { return address_; }
  // The server's port of the transfer last started, and the client's; 0 before the first.
  uint16_t LastTransferPort() const { return lastPort_; }
  uint16_t LastClientPort() const { return lastClientPort_; }

  Script script;
  Stats stats;

 private:
  struct Transfer;

  void Request(const UdpDatagram &datagram);
  void Packet(Transfer &transfer, const UdpDatagram &datagram);
  void SendWindow(Transfer &transfer);
  void SendBlock(Transfer &transfer, uint64_t block);
  void SendOack(Transfer &transfer);
  void SendError(uint16_t fromPort, const Ip4Address &to, uint16_t toPort, uint16_t code, const std::string &text);
  void Send(uint16_t fromPort, const Ip4Address &to, uint16_t toPort, std::vector<uint8_t> payload);
  void ArmRetransmit(Transfer &transfer);

  Firmware &firmware_;
  Ip4Address address_;
  Sender sender_;
  std::map<uint16_t, std::unique_ptr<Transfer>> transfers_;  // by the server's port
  uint16_t nextPort_ = 40000;
  uint16_t lastPort_ = 0;
  uint16_t lastClientPort_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace host
