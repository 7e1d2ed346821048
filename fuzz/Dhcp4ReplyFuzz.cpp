// What a DHCP server (or anyone else on the link) sends a DHCP4 exchange: our DHCP driver over
// our UDP driver and Tessaline (station 192.0.2.1/24, static, so that the IPv4 configuration
// runs no exchange of its own), one child started with a completion event per input, fed
// replies from the input as datagrams to port 68, unicast and broadcast, on the virtual
// clock. The input's first byte sets the exchange up (see the setup byte below); then
// records of a control byte, a 16-bit big-endian length and the DHCP message, which the peer
// (192.0.2.9) wraps in UDP and IPv4 and puts on the wire (or an ICMP message, in IPv4).
//
// Checked: when a completion event is signalled, GetModeData reports an exchange that ended
// (a lease with its address and reply packet, or no exchange running); Parse hands out
// options that lie inside each packet the callback sees and inside the lease's reply, and
// Build over the reply makes a packet Parse takes; every message the client sends is a
// well-formed BOOTREQUEST from port 68 to 67 with our hardware address; Stop (or Release,
// then Stop) and Configure(NULL), or destroying the child, leave nothing allocated or open
// beyond the caches (Tessaline's and UDP4's), and no frame waiting for ARP.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <vector>

#include <uefi/protocol/Dhcp4.h>
#include <uefi/protocol/Ip4Config2.h>

#include "fuzz/FuzzWorld.h"
#include "fuzz/Udp4World.h"
#include "lib/base/Base.h"
#include "net/wire/DhcpWire.h"
#include "net/wire/IcmpWire.h"
#include "net/wire/Ip4Wire.h"
#include "net/wire/UdpWire.h"
#include "platform/drivers/dhcp4/Dhcp4Driver.h"

namespace {

// The setup byte.
enum : uint8_t {
  kRefuseMask = 0x03,  // the callback refuses one event (see kRefusals)
  kDestroy = 0x04,     // the child is destroyed at the end, exchange or lease and all, not stopped
  kReboot = 0x08,      // the configuration asks for 192.0.2.100 (INIT-REBOOT)
  kRenew = 0x10,       // once bound, a renewal with an event of its own
  kRebind = 0x20,      // ... a rebinding instead
  kRelease = 0x40,     // a lease is given back before Stop
  kCollect = 0x80,     // the callback keeps the first offer and collects (EFI_NOT_READY)
};
// The events the callback answers EFI_ABORTED to, by the setup byte's low bits (0: none).
constexpr EFI_DHCP4_EVENT kRefusals[4] = {EFI_DHCP4_EVENT(0), Dhcp4RcvdOffer, Dhcp4SendRequest, Dhcp4RcvdAck};
// The control byte of a record.
enum : uint8_t {
  kDelayMask = 0x03,    // the time before it comes: 10 ms, 200 ms, 1 s, 4 s
  kBroadcast = 0x04,    // to 255.255.255.255 and the broadcast hardware address, not to yiaddr
  kOurs = 0x08,         // the xid of the client's last message and our hardware address put in
  kOtherPort = 0x10,    // from port 68, not from the server's 67
  kBadChecksum = 0x20,  // the UDP checksum spoilt
  kIcmp = 0x40,         // the bytes are an ICMP message (an error quoting the client's), not DHCP
};
constexpr uint64_t kDelays[] = {100000, 2000000, 10000000, 40000000};  // 100 ns units
constexpr uint64_t kTick = 1000000;                                    // the driver's 100 ms
// Long enough for any exchange of the configured schedule to end, NAKs included.
constexpr uint64_t kSettleTime = 300000000;
constexpr UINT32 kRequested = 0xC0000264;  // 192.0.2.100

[[noreturn]] void Fail(const char *what) {
  std::fprintf(stderr, "fuzz: dhcp4: %s\n", what);
  std::abort();
}
void Require(bool condition, const char *what) {
  if (!condition) Fail(what);
}

// What the peer saw the client send.
struct Heard {
  bool any = false;
  UINT32 xid = 0;
  bool malformed = false;
};

struct World {
  EFI_SERVICE_BINDING_PROTOCOL *binding;
  EFI_HANDLE child;
  EFI_DHCP4_PROTOCOL *dhcp;
  Heard heard;
  uint8_t refuse;  // the setup byte's refusal and collecting, for the callback
};

World &TheWorld();

// The client's messages: well-formed BOOTREQUESTs from port 68 to 67 with our address.
VOID Listen(host::ScriptedPeer &Peer, const host::Frame &Frame) {
  fuzz::NetAnswerArp(Peer, Frame);
  uint16_t type = 0;
  if (!host::FrameEtherType(Frame, &type) || type != ETHER_TYPE_IPV4) return;
  const std::span<const uint8_t> payload = host::FramePayload(Frame);
  IP4_WIRE_VIEW ip;
  if (!Ip4WireParse(payload.data(), UINT32(payload.size()), &ip).Passed() || ip.Header->Protocol != IP4_PROTOCOL_UDP)
    return;
  Heard &heard = TheWorld().heard;
  UDP_WIRE_VIEW udp;
  if (!UdpWireParse(ip.Payload, ip.PayloadLength, ReadBigEndian32(&ip.Header->SourceAddress),
                    ReadBigEndian32(&ip.Header->DestinationAddress), &udp)
           .Passed()) {
    heard.malformed = true;
    return;
  }
  DHCP_WIRE_VIEW dhcp;
  if (udp.SourcePort != DHCP_CLIENT_PORT || udp.DestinationPort != DHCP_SERVER_PORT ||
      !DhcpWireParse(udp.Payload, udp.PayloadLength, &dhcp).Passed() || dhcp.Header->Op != DHCP_OP_REQUEST ||
      std::memcmp(dhcp.Header->ClientHw, fuzz::kNicMac.data(), fuzz::kNicMac.size()) != 0) {
    heard.malformed = true;
    return;
  }
  heard.any = true;
  heard.xid = dhcp.Header->Xid.Get();
}

// Parse hands out options that lie inside the packet.
void CheckParse(EFI_DHCP4_PROTOCOL *dhcp, EFI_DHCP4_PACKET *packet) {
  UINT32 count = 0;
  const EFI_STATUS status = dhcp->Parse(dhcp, packet, &count, nullptr);
  if (status != EFI_BUFFER_TOO_SMALL) {
    Require(status == EFI_SUCCESS || status == EFI_INVALID_PARAMETER, "Parse failed oddly");
    return;
  }
  std::vector<EFI_DHCP4_PACKET_OPTION *> options(count);
  Require(dhcp->Parse(dhcp, packet, &count, options.data()) == EFI_SUCCESS && count == options.size(),
          "Parse changed its mind");
  const auto *begin = reinterpret_cast<const uint8_t *>(&packet->Dhcp4);
  const uint8_t *end = begin + packet->Length;
  for (const EFI_DHCP4_PACKET_OPTION *option : options) {
    const auto *at = reinterpret_cast<const uint8_t *>(option);
    Require(at >= begin && at + 2 <= end && at + 2 + option->Length <= end, "an option outside its packet");
  }
}

// Build over a packet the driver took (the lease's reply) makes one Parse takes.
void CheckBuild(EFI_DHCP4_PROTOCOL *dhcp, EFI_DHCP4_PACKET *packet) {
  UINT8 remove[] = {DHCP_OPTION_ROUTER, DHCP_OPTION_DNS};
  UINT8 name[] = {12, 4, 'q', 'u', 'a', 'r'};
  EFI_DHCP4_PACKET_OPTION *append[] = {reinterpret_cast<EFI_DHCP4_PACKET_OPTION *>(name)};
  EFI_DHCP4_PACKET *built = nullptr;
  Require(dhcp->Build(dhcp, packet, 2, remove, 1, append, &built) == EFI_SUCCESS, "Build refused a sound packet");
  Require(built != nullptr && built->Length <= built->Size, "Build made no packet");
  UINT32 count = 0;
  const EFI_STATUS status = dhcp->Parse(dhcp, built, &count, nullptr);
  Require(status == EFI_BUFFER_TOO_SMALL && count >= 1, "Parse refuses what Build made");
  CheckParse(dhcp, built);
  gBS->FreePool(built);
}

EFI_STATUS EFIAPI Callback(EFI_DHCP4_PROTOCOL *This, VOID *Context, EFI_DHCP4_STATE CurrentState,
                           EFI_DHCP4_EVENT Dhcp4Event, EFI_DHCP4_PACKET *Packet, EFI_DHCP4_PACKET **NewPacket) {
  const uint8_t refuse = TheWorld().refuse;
  if (Packet != nullptr) CheckParse(This, Packet);
  if ((refuse & kRefuseMask) != 0 && Dhcp4Event == kRefusals[refuse & kRefuseMask]) return EFI_ABORTED;
  if ((refuse & kCollect) != 0 && Dhcp4Event == Dhcp4RcvdOffer) return EFI_NOT_READY;
  return EFI_SUCCESS;
}

void NewChild(World &world) {
  world.child = nullptr;
  Require(!EFI_ERROR(world.binding->CreateChild(world.binding, &world.child)), "no child");
  Require(!EFI_ERROR(gBS->HandleProtocol(world.child, &gEfiDhcp4ProtocolGuid, reinterpret_cast<VOID **>(&world.dhcp))),
          "a child without its protocol");
}

World Build() {
  fuzz::NetUdp4();
  fuzz::NetWorld &net = fuzz::Net();
  // A static station address: the IPv4 configuration then leaves the DHCP service to us.
  EFI_IP4_CONFIG2_PROTOCOL *config2 = nullptr;
  Require(!EFI_ERROR(gBS->HandleProtocol(net.nic->Handle(), &gEfiIp4Config2ProtocolGuid,
                                         reinterpret_cast<VOID **>(&config2))),
          "no IPv4 configuration");
  EFI_IP4_CONFIG2_POLICY policy = Ip4Config2PolicyStatic;
  Require(!EFI_ERROR(config2->SetData(config2, Ip4Config2DataTypePolicy, sizeof(policy), &policy)), "no policy");
  EFI_IP4_CONFIG2_MANUAL_ADDRESS manual = {};
  WriteBigEndian32(manual.Address.Addr, fuzz::kStationAddress);
  WriteBigEndian32(manual.SubnetMask.Addr, fuzz::kStationMask);
  Require(!EFI_ERROR(config2->SetData(config2, Ip4Config2DataTypeManualAddress, sizeof(manual), &manual)),
          "no address");

  host::Firmware &firmware = fuzz::Firmware();
  EFI_HANDLE image = firmware.CreateImageHandle();
  firmware.Images().MarkStarted(image);
  Require(!EFI_ERROR(Dhcp4DriverEntry(image, firmware.SystemTable())), "DHCP4 did not load");
  Require(!EFI_ERROR(gBS->ConnectController(net.nic->Handle(), nullptr, nullptr, TRUE)), "connect failed");
  World world = {};
  Require(!EFI_ERROR(gBS->HandleProtocol(net.nic->Handle(), &gEfiDhcp4ServiceBindingProtocolGuid,
                                         reinterpret_cast<VOID **>(&world.binding))),
          "no DHCP4 service");
  NewChild(world);
  net.peer->SetHandler(Listen);
  fuzz::NetRun(12 * fuzz::kArpRetryTime);
  return world;
}

World &TheWorld() {
  static World world = Build();
  return world;
}

void Configure(World &world, uint8_t setup) {
  static UINT32 discover[] = {1, 2}, request[] = {1, 1};
  static UINT8 parameters[] = {DHCP_OPTION_PARAMETER_LIST, 3, DHCP_OPTION_SUBNET_MASK, DHCP_OPTION_ROUTER,
                               DHCP_OPTION_DNS};
  static EFI_DHCP4_PACKET_OPTION *options[] = {reinterpret_cast<EFI_DHCP4_PACKET_OPTION *>(parameters)};
  EFI_DHCP4_CONFIG_DATA config = {};
  config.DiscoverTryCount = 2;
  config.DiscoverTimeout = discover;
  config.RequestTryCount = 2;
  config.RequestTimeout = request;
  if ((setup & kReboot) != 0) WriteBigEndian32(config.ClientAddress.Addr, kRequested);
  config.Dhcp4Callback = Callback;
  config.OptionCount = 1;
  config.OptionList = options;
  Require(world.dhcp->Configure(world.dhcp, &config) == EFI_SUCCESS, "not configured");
}

// The message of a record in UDP and IPv4 from the peer, the client's xid and our hardware
// address put in when the record asks; or an ICMP message to the station address.
std::vector<uint8_t> Wrap(World &world, uint8_t control, std::vector<uint8_t> message, bool *broadcast) {
  if ((control & kOurs) != 0 && message.size() >= offsetof(DHCP_HEADER, ClientHw) + fuzz::kNicMac.size()) {
    WriteBigEndian32(&message[offsetof(DHCP_HEADER, Xid)], world.heard.xid);
    std::copy(fuzz::kNicMac.begin(), fuzz::kNicMac.end(), message.begin() + offsetof(DHCP_HEADER, ClientHw));
  }
  *broadcast = (control & kBroadcast) != 0;
  UINT32 destination = IP4_LIMITED_BROADCAST;
  if (!*broadcast)
    destination = message.size() >= offsetof(DHCP_HEADER, YourAddress) + 4
                      ? ReadBigEndian32(&message[offsetof(DHCP_HEADER, YourAddress)])
                      : fuzz::kStationAddress;
  if ((control & kIcmp) != 0) {
    if (message.size() >= ICMP_MESSAGE_HEADER_SIZE) IcmpWireSetChecksum(message.data(), UINT32(message.size()));
    return fuzz::NetIp4Datagram(IP4_PROTOCOL_ICMP, fuzz::kPeerAddress,
                                *broadcast ? IP4_LIMITED_BROADCAST : fuzz::kStationAddress, message);
  }
  const UINT16 source = (control & kOtherPort) != 0 ? DHCP_CLIENT_PORT : DHCP_SERVER_PORT;
  std::vector<uint8_t> datagram =
      fuzz::NetUdpDatagram(fuzz::kPeerAddress, source, destination, DHCP_CLIENT_PORT, message.data(), message.size());
  if ((control & kBadChecksum) != 0) datagram[IP4_HEADER_MIN + offsetof(UDP_HEADER, Checksum)] ^= 0x5A;
  return datagram;
}

// An exchange that ended, with a lease (EFI_SUCCESS) or without.
void CheckEnded(World &world, EFI_STATUS status) {
  EFI_DHCP4_MODE_DATA mode;
  Require(world.dhcp->GetModeData(world.dhcp, &mode) == EFI_SUCCESS, "no mode data");
  if (status == EFI_SUCCESS) {
    Require(mode.State == Dhcp4Bound, "a lease that is not bound");
    Require(ReadBigEndian32(mode.ClientAddress.Addr) != 0 && mode.ReplyPacket != nullptr, "a lease without its reply");
  } else {
    Require(mode.State != Dhcp4Selecting && mode.State != Dhcp4Requesting && mode.State != Dhcp4Rebooting,
            "an exchange that failed still runs");
  }
  if (mode.ReplyPacket != nullptr) {
    CheckParse(world.dhcp, mode.ReplyPacket);
    CheckBuild(world.dhcp, mode.ReplyPacket);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  World &world = TheWorld();
  const uint8_t setup = data[0];
  world.refuse = setup & (kRefuseMask | kCollect);
  world.heard = {};
  {
    fuzz::InputScope scope(fuzz::NetUdp4Cached, fuzz::NetUdp4CachedEvents);
    EFI_DHCP4_PROTOCOL *dhcp = world.dhcp;
    Configure(world, setup);
    EFI_EVENT started = nullptr, renewed = nullptr;
    Require(!EFI_ERROR(gBS->CreateEvent(0, 0, nullptr, nullptr, &started)), "no event");
    Require(!EFI_ERROR(gBS->CreateEvent(0, 0, nullptr, nullptr, &renewed)), "no event");
    Require(dhcp->Start(dhcp, started) == EFI_SUCCESS, "Start refused");
    bool renewing = false, startEnded = false, renewEnded = false;
    auto watch = [&] {
      EFI_DHCP4_MODE_DATA mode;
      Require(dhcp->GetModeData(dhcp, &mode) == EFI_SUCCESS, "no mode data");
      if (!startEnded && gBS->CheckEvent(started) == EFI_SUCCESS) {
        startEnded = true;
        CheckEnded(world, mode.State == Dhcp4Bound ? EFI_SUCCESS : EFI_ABORTED);
      }
      if (renewing && !renewEnded && gBS->CheckEvent(renewed) == EFI_SUCCESS) {
        renewEnded = true;
        CheckEnded(world, mode.State == Dhcp4Bound ? EFI_SUCCESS : EFI_ABORTED);
      }
      if ((setup & (kRenew | kRebind)) != 0 && startEnded && !renewing && mode.State == Dhcp4Bound) {
        renewing = true;
        Require(dhcp->RenewRebind(dhcp, (setup & kRebind) != 0, renewed) == EFI_SUCCESS, "RenewRebind refused");
      }
    };
    for (size_t at = 1; size - at >= 3;) {
      const uint8_t control = data[at];
      const size_t length = std::min<size_t>((size_t(data[at + 1]) << 8) | data[at + 2], size - at - 3);
      std::vector<uint8_t> message(data + at + 3, data + at + 3 + length);
      at += 3 + length;
      fuzz::NetRun(kDelays[control & kDelayMask]);
      watch();
      bool broadcast = false;
      const std::vector<uint8_t> datagram = Wrap(world, control, std::move(message), &broadcast);
      fuzz::NetPeerSends(datagram, broadcast);
      fuzz::NetRun(kDelays[0]);
      watch();
    }
    // The exchange runs out its schedule, unless the child is to go in the middle of it; a
    // renewal waits minutes between tries, so it is left to Stop.
    const bool destroy = (setup & kDestroy) != 0;
    for (uint64_t waited = 0; waited < kSettleTime && !startEnded && !destroy; waited += kTick) {
      fuzz::NetRun(kTick);
      watch();
    }
    Require(startEnded || destroy, "the exchange did not end");
    Require(!world.heard.malformed, "the client sent a malformed message");
    if ((setup & kRelease) != 0) {
      EFI_DHCP4_MODE_DATA mode;
      Require(dhcp->GetModeData(dhcp, &mode) == EFI_SUCCESS, "no mode data");
      const EFI_STATUS status = dhcp->Release(dhcp);
      Require((status == EFI_SUCCESS) == (mode.State == Dhcp4Bound || mode.State == Dhcp4Renewing ||
                                          mode.State == Dhcp4Rebinding || mode.State == Dhcp4InitReboot),
              "Release answered against the state");
    }
    if (destroy) {
      Require(!EFI_ERROR(world.binding->DestroyChild(world.binding, world.child)), "the child was not destroyed");
      if (!startEnded) Require(gBS->CheckEvent(started) == EFI_SUCCESS, "Start's event was left unsignalled");
      NewChild(world);
    } else {
      Require(dhcp->Stop(dhcp) == EFI_SUCCESS, "Stop failed");
      Require(dhcp->Configure(dhcp, nullptr) == EFI_SUCCESS, "not reset");
    }
    if (renewing && !renewEnded)
      Require(gBS->CheckEvent(renewed) == EFI_SUCCESS, "the renewal's event was left unsignalled");
    gBS->CloseEvent(started);
    gBS->CloseEvent(renewed);
    // Sends still under way finish; a release to a server nobody answers ARP for gives up.
    fuzz::NetRun(kDelays[1]);
    fuzz::NetIp4Settle();
  }
  fuzz::NetCheckBaseline();
  return 0;
}
