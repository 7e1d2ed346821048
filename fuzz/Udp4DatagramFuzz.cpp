// What the wire sends a UDP4 child: our UDP driver over Tessaline (station 192.0.2.1/24, the
// peer 192.0.2.9 answering ARP), fed IPv4 datagrams from the input with whatever lengths,
// checksums, ports and casts they have, ICMP errors quoting UDP headers among them. The
// children, each configured through its EFI_UDP4_PROTOCOL: one on 0.0.0.0 port 68 taking
// broadcasts, as a DHCP client has it; one on the default address, port 7, taking
// broadcasts and a member of 239.1.1.1; one on port 9 connected to the peer's port 7000;
// and one taking any port, whose queued datagrams age after two seconds.
//
// The input is a sequence of records, each: a flags byte, a 16-bit big-endian length, then
// that many bytes of an IPv4 datagram, which the peer puts on the wire behind an Ethernet
// header. Flags: bits 0-1 the time that passes before the frame (10 ms, 200 ms, 1 s, 30 s),
// bit 2 sends it to the broadcast address instead of the NIC's, bit 3 fills in the header
// checksum, bit 4 the UDP (or ICMP) checksum as its length field (or the datagram) says,
// bit 5 gives every child a receive token first, bit 6 recycles what the children hold.
//
// Checked after every frame: each completed token is either a datagram whose receive data
// adds up, for the child's port (and its remote end, when connected), or an error without
// data. After the input: the datagrams queued for each child are received and recycled, the
// tokens left are aborted by Cancel, and the children still work: a datagram from the peer
// reaches the port-7 child and the connected child's transmit completes. Nothing is left
// allocated or open beyond the caches (MNP's buffers, token-map items, ARP's entries,
// route-cache items, the children's cached receive wraps).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <vector>

#include <uefi/protocol/Udp4.h>

#include "fuzz/FuzzWorld.h"
#include "fuzz/Udp4World.h"
#include "lib/base/Base.h"
#include "net/ip4/Ip4Instance.h"
#include "net/lib/NetChecksum.h"
#include "net/wire/IcmpWire.h"
#include "net/wire/Ip4Wire.h"
#include "net/wire/UdpWire.h"

namespace {

constexpr uint64_t kDelays[] = {100000, 2000000, 10000000, 300000000};  // 100 ns units
enum : uint8_t {
  kDelay = 0x03,
  kBroadcast = 0x04,
  kFixHeaderSum = 0x08,
  kFixTransportSum = 0x10,
  kPostTokens = 0x20,
  kRecycle = 0x40,
};
constexpr uint16_t kPeerPort = 7000;
constexpr size_t kTokensPerChild = 3;
// More than any input can leave queued: a record takes three bytes at least.
constexpr size_t kDrainLimit = 16384 / 3 + 16;

[[noreturn]] void Fail(const char *what) {
  std::fprintf(stderr, "fuzz: udp4: %s\n", what);
  std::abort();
}
void Require(bool condition, const char *what) {
  if (!condition) Fail(what);
}

EFI_IPv4_ADDRESS Address(UINT32 address) {
  EFI_IPv4_ADDRESS out;
  WriteBigEndian32(out.Addr, address);
  return out;
}

struct Child {
  EFI_UDP4_PROTOCOL *udp;
  EFI_UDP4_CONFIG_DATA config;
  EFI_UDP4_COMPLETION_TOKEN tokens[kTokensPerChild];
  bool posted[kTokensPerChild];
  std::vector<EFI_UDP4_RECEIVE_DATA *> held;  // received, not yet recycled
};

enum : size_t { kDhcpChild, kPortChild, kConnectedChild, kAnyPortChild, kChildren };

struct World {
  Child children[kChildren];
};

EFI_UDP4_CONFIG_DATA Config(UINT16 port) {
  EFI_UDP4_CONFIG_DATA config = {};
  config.UseDefaultAddress = TRUE;
  config.StationPort = port;
  config.TimeToLive = 64;
  return config;
}

World Build() {
  fuzz::NetUdp4();
  World world = {};
  EFI_UDP4_CONFIG_DATA dhcp = Config(68);
  dhcp.UseDefaultAddress = FALSE;
  dhcp.AcceptBroadcast = TRUE;
  EFI_UDP4_CONFIG_DATA port = Config(7);
  port.AcceptBroadcast = TRUE;
  EFI_UDP4_CONFIG_DATA connected = Config(9);
  connected.RemoteAddress = Address(fuzz::kPeerAddress);
  connected.RemotePort = kPeerPort;
  EFI_UDP4_CONFIG_DATA anyPort = Config(0);
  anyPort.AcceptAnyPort = TRUE;
  anyPort.ReceiveTimeout = 2000000;  // microseconds
  const EFI_UDP4_CONFIG_DATA configs[kChildren] = {dhcp, port, connected, anyPort};
  for (size_t i = 0; i < kChildren; ++i) {
    Child &child = world.children[i];
    child.udp = static_cast<EFI_UDP4_PROTOCOL *>(fuzz::NetChild(gEfiUdp4ServiceBindingProtocolGuid, gEfiUdp4ProtocolGuid));
    EFI_UDP4_CONFIG_DATA config = configs[i];
    Require(!EFI_ERROR(child.udp->Configure(child.udp, &config)), "child not configured");
    // The port a StationPort of 0 was given.
    Require(!EFI_ERROR(child.udp->GetModeData(child.udp, &child.config, nullptr, nullptr, nullptr)), "no mode data");
  }
  EFI_IPv4_ADDRESS group = Address(0xEF010101);
  Child &member = world.children[kPortChild];
  Require(!EFI_ERROR(member.udp->Groups(member.udp, TRUE, &group)), "no group");
  // The join's reports, ARP for the peer: done before the inputs start.
  fuzz::NetRun(12 * fuzz::kArpRetryTime);
  return world;
}

World &TheWorld() {
  static World world = Build();
  return world;
}

// Fills in the checksums the flags ask for, where the lengths let them be computed.
void FixSums(uint8_t flags, std::vector<uint8_t> &datagram) {
  if (datagram.size() < IP4_HEADER_MIN) return;
  const size_t headerLength = size_t(datagram[0] & 0x0F) * 4;
  if (headerLength < IP4_HEADER_MIN || headerLength > datagram.size()) return;
  const size_t total = std::min<size_t>(datagram.size(), ReadBigEndian16(&datagram[2]));
  if ((flags & kFixTransportSum) != 0 && total >= headerLength) {
    uint8_t *payload = datagram.data() + headerLength;
    const size_t length = total - headerLength;
    const UINT32 source = ReadBigEndian32(&datagram[12]), destination = ReadBigEndian32(&datagram[16]);
    if (datagram[9] == IP4_PROTOCOL_UDP && length >= UDP_HEADER_SIZE) {
      const UINT16 udpLength = ReadBigEndian16(payload + 4);
      if (udpLength >= UDP_HEADER_SIZE && udpLength <= length) {
        payload[6] = payload[7] = 0;
        UINT16 sum = UINT16(~InetSumAdd(Ip4PseudoHeaderSum(source, destination, IP4_PROTOCOL_UDP, udpLength),
                                        InetSumBlock(payload, udpLength)));
        if (sum == 0) sum = 0xFFFF;
        std::memcpy(payload + 6, &sum, 2);
      }
    } else if (datagram[9] == IP4_PROTOCOL_ICMP && length >= ICMP_MESSAGE_HEADER_SIZE) {
      IcmpWireSetChecksum(payload, UINT32(length));
    }
  }
  if ((flags & kFixHeaderSum) != 0) {
    datagram[10] = datagram[11] = 0;
    const UINT16 sum = UINT16(~InetSumBlock(datagram.data(), UINT32(headerLength)));
    std::memcpy(&datagram[10], &sum, 2);
  }
}

void Post(Child &child, size_t slot) {
  EFI_UDP4_COMPLETION_TOKEN &token = child.tokens[slot];
  token.Status = EFI_NOT_READY;
  token.Packet.RxData = nullptr;
  Require(!EFI_ERROR(child.udp->Receive(child.udp, &token)), "receive refused");
  child.posted[slot] = true;
}

// Takes in the tokens that completed: a datagram that adds up and is for the child, or an
// error without one. Returns how many completed.
size_t Collect(Child &child) {
  size_t completed = 0;
  for (size_t slot = 0; slot < kTokensPerChild; ++slot) {
    EFI_UDP4_COMPLETION_TOKEN &token = child.tokens[slot];
    if (!child.posted[slot] || token.Status == EFI_NOT_READY) continue;
    child.posted[slot] = false;
    ++completed;
    EFI_UDP4_RECEIVE_DATA *rx = token.Packet.RxData;
    if (token.Status != EFI_SUCCESS) {
      Require(rx == nullptr, "an error with receive data");
      continue;
    }
    Require(rx != nullptr, "a datagram without receive data");
    UINT64 bytes = 0;
    for (UINT32 i = 0; i < rx->FragmentCount; ++i) {
      Require(rx->FragmentTable[i].FragmentBuffer != nullptr, "a fragment without its bytes");
      bytes += rx->FragmentTable[i].FragmentLength;
    }
    Require(bytes == rx->DataLength, "fragments do not add up to the data");
    const EFI_UDP4_CONFIG_DATA &config = child.config;
    if (!config.AcceptAnyPort) Require(rx->UdpSession.DestinationPort == config.StationPort, "not the child's port");
    if (config.RemotePort != 0) Require(rx->UdpSession.SourcePort == config.RemotePort, "not the remote port");
    if (ReadBigEndian32(config.RemoteAddress.Addr) != 0)
      Require(std::memcmp(rx->UdpSession.SourceAddress.Addr, config.RemoteAddress.Addr, 4) == 0,
              "not the remote address");
    child.held.push_back(rx);
  }
  return completed;
}

void RecycleHeld(Child &child) {
  for (EFI_UDP4_RECEIVE_DATA *rx : child.held) gBS->SignalEvent(rx->RecycleSignal);
  child.held.clear();
}

// Receives what waits for the child in its IPv4 child's queue, then aborts the tokens left.
void Drain(Child &child) {
  RecycleHeld(child);
  const IP4_INSTANCE_DATA *ip = Ip4InstanceFromProtocol(Udp4InstanceFromProtocol(child.udp)->Ip);
  for (size_t round = 0; round < kDrainLimit; ++round) {
    for (size_t slot = 0; slot < kTokensPerChild; ++slot)
      if (!child.posted[slot]) Post(child, slot);
    fuzz::NetRun(kDelays[0]);
    const size_t completed = Collect(child);
    RecycleHeld(child);
    if (completed == 0 && IsListEmpty(&ip->ReceivedQueue)) break;
  }
  Require(IsListEmpty(&ip->ReceivedQueue), "datagrams still queued");
  Require(!EFI_ERROR(child.udp->Cancel(child.udp, nullptr)), "cancel failed");
  for (size_t slot = 0; slot < kTokensPerChild; ++slot) {
    Require(!child.posted[slot] || child.tokens[slot].Status != EFI_NOT_READY, "a token outlived Cancel");
    if (child.posted[slot] && child.tokens[slot].Status == EFI_SUCCESS) Collect(child);
    child.posted[slot] = false;
  }
  RecycleHeld(child);
}

// A sound datagram from the peer's port 5000 to the port-7 child reaches it, and the
// connected child's transmit to the peer goes out.
void CheckStillWorks(World &world) {
  Child &port = world.children[kPortChild];
  Post(port, 0);
  static const uint8_t kLive[] = {'l', 'i', 'v', 'e'};
  fuzz::NetPeerSends(fuzz::NetUdpDatagram(fuzz::kPeerAddress, 5000, fuzz::kStationAddress, 7, kLive, sizeof(kLive)),
                     false);
  fuzz::NetRun(kDelays[0]);
  Require(port.tokens[0].Status == EFI_SUCCESS, "a sound datagram did not arrive");
  Collect(port);
  const EFI_UDP4_RECEIVE_DATA *rx = port.held.back();
  Require(rx->DataLength == sizeof(kLive) && rx->FragmentCount >= 1 && rx->FragmentTable[0].FragmentLength >= 1,
          "a sound datagram arrived wrong");
  RecycleHeld(port);

  Child &connected = world.children[kConnectedChild];
  uint8_t ping[] = {'p', 'i', 'n', 'g'};
  EFI_UDP4_TRANSMIT_DATA tx = {};
  tx.DataLength = sizeof(ping);
  tx.FragmentCount = 1;
  tx.FragmentTable[0] = {sizeof(ping), ping};
  EFI_UDP4_COMPLETION_TOKEN token = {};
  Require(!EFI_ERROR(gBS->CreateEvent(0, 0, nullptr, nullptr, &token.Event)), "no event");
  token.Status = EFI_NOT_READY;
  token.Packet.TxData = &tx;
  Require(!EFI_ERROR(connected.udp->Transmit(connected.udp, &token)), "transmit refused");
  fuzz::NetRun(kDelays[0]);
  Require(token.Status == EFI_SUCCESS, "the connected child's transmit did not complete");
  gBS->CloseEvent(token.Event);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  World &world = TheWorld();
  fuzz::InputScope scope(fuzz::NetUdp4Cached, fuzz::NetUdp4CachedEvents);
  for (Child &child : world.children)
    for (EFI_UDP4_COMPLETION_TOKEN &token : child.tokens)
      Require(!EFI_ERROR(gBS->CreateEvent(0, 0, nullptr, nullptr, &token.Event)), "no event");
  size_t at = 0;
  while (size - at >= 3) {
    const uint8_t flags = data[at];
    const size_t length = std::min<size_t>((size_t(data[at + 1]) << 8) | data[at + 2], size - at - 3);
    std::vector<uint8_t> datagram(data + at + 3, data + at + 3 + length);
    at += 3 + length;
    FixSums(flags, datagram);
    for (Child &child : world.children) {
      if ((flags & kRecycle) != 0) RecycleHeld(child);
      if ((flags & kPostTokens) != 0)
        for (size_t slot = 0; slot < kTokensPerChild; ++slot)
          if (!child.posted[slot]) Post(child, slot);
    }
    fuzz::NetRun(kDelays[flags & kDelay]);
    fuzz::NetPeerSends(datagram, (flags & kBroadcast) != 0);
    fuzz::NetRun(kDelays[0]);
    for (Child &child : world.children) Collect(child);
  }
  for (Child &child : world.children) Drain(child);
  CheckStillWorks(world);
  // The sound datagram waits in the queues of the other children that take it.
  for (Child &child : world.children) Drain(child);
  for (Child &child : world.children) {
    for (EFI_UDP4_COMPLETION_TOKEN &token : child.tokens) gBS->CloseEvent(token.Event);
    Require(Udp4InstanceFromProtocol(child.udp)->IcmpError == EFI_SUCCESS, "an ICMP error outlived the drain");
  }
  fuzz::NetIp4Settle();
  fuzz::NetCheckBaseline();
  return 0;
}
