// Tessaline's whole receive path over frames from the wire: validation, options, cast,
// reassembly across the frames of one input, ICMP (echo replies sent, redirects applied to a
// child's route cache, errors and queries delivered) and IGMP (queries, other hosts'
// reports), dispatch to configured children and ageing on the virtual clock between frames.
// Behind the NIC sit our MNP and ARP and Tessaline with station address 192.0.2.1/24; the
// peer (192.0.2.9) answers ARP for itself. The children, each configured through its
// EFI_IP4_PROTOCOL: on the default address UDP (broadcasts too), one taking every protocol
// with ICMP errors, a UDP member of 239.1.1.1 and 224.0.0.251, and an ICMP child with a
// default route through the peer and the pair (198.51.100.7, 192.0.2.1) cached; a raw
// promiscuous child on 192.0.2.5/24 and a UDP one on 192.0.2.6/24 (interfaces of their own);
// and one on 0.0.0.0 with broadcasts, as DHCP has it.
//
// The input is a sequence of records, each: a flags byte, a 16-bit big-endian length, then
// that many bytes of an IPv4 datagram, which the peer puts on the wire behind an Ethernet
// header. Flags: bits 0-1 the time that passes before the frame (10 ms, 200 ms, 1 s, 30 s),
// bit 2 sends it to the broadcast address instead of the NIC's, bit 3 fills in the header
// checksum (when the header length fits the bytes).
//
// Checked after every frame: the receive stays posted and reassembly within its bounds.
// After the input: every datagram queued on a child is delivered to a token, described by
// its receive data exactly, and given back; replies waiting for ARP are sent or given up;
// reassembly is emptied; nothing is left allocated or open beyond the caches (MNP's
// buffers, token-map items, ARP's entries, route-cache items), and MNP's buffers are all back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz/FuzzWorld.h"
#include "fuzz/Ip4World.h"
#include "lib/base/Base.h"
#include "net/ip4/Ip4Impl.h"
#include "net/ip4/Ip4Input.h"
#include "net/ip4/Ip4Instance.h"
#include "net/ip4/Ip4Link.h"
#include "net/lib/NetChecksum.h"

namespace {

constexpr UINT32 kStation = fuzz::kStationAddress;
constexpr UINT32 kMask = fuzz::kStationMask;
constexpr UINT32 kPeer = fuzz::kPeerAddress;
constexpr UINT32 kRemote = 0xC6336407;   // 198.51.100.7, behind the peer
constexpr uint64_t kDelays[] = {100000, 2000000, 10000000, 300000000};  // 100 ns units
enum : uint8_t { kDelay = 0x03, kBroadcast = 0x04, kFixChecksum = 0x08 };

[[noreturn]] void Fail(const char *what) {
  std::fprintf(stderr, "fuzz: ip4: %s\n", what);
  std::abort();
}
void Require(bool condition, const char *what) {
  if (!condition) Fail(what);
}

constexpr size_t kChildren = 7;

struct World {
  IP4_SERVICE_DATA *service;
  IP4_INSTANCE_DATA *children[kChildren];
};

EFI_IPv4_ADDRESS Address(UINT32 address) {
  EFI_IPv4_ADDRESS out;
  WriteBigEndian32(out.Addr, address);
  return out;
}

EFI_IP4_CONFIG_DATA Config(UINT8 protocol, UINT32 station = 0, UINT32 mask = 0) {
  EFI_IP4_CONFIG_DATA config = {};
  config.DefaultProtocol = protocol;
  config.UseDefaultAddress = station == 0 && mask == 0;
  config.StationAddress = Address(station);
  config.SubnetMask = Address(mask);
  config.TimeToLive = 64;
  return config;
}

EFI_IP4_PROTOCOL *Child(EFI_IP4_CONFIG_DATA config) {
  auto *ip4 = static_cast<EFI_IP4_PROTOCOL *>(fuzz::NetChild(gEfiIp4ServiceBindingProtocolGuid, gEfiIp4ProtocolGuid));
  Require(!EFI_ERROR(ip4->Configure(ip4, &config)), "child not configured");
  return ip4;
}

World Build() {
  World world{fuzz::NetIp4(), {}};
  EFI_IP4_CONFIG_DATA udp = Config(IP4_PROTOCOL_UDP);
  udp.AcceptBroadcast = TRUE;
  EFI_IP4_CONFIG_DATA any = Config(0);
  any.AcceptAnyProtocol = TRUE;
  any.AcceptIcmpErrors = TRUE;
  EFI_IP4_CONFIG_DATA raw = Config(0, 0xC0000205, kMask);  // 192.0.2.5/24
  raw.RawData = TRUE;
  raw.AcceptPromiscuous = TRUE;
  raw.AcceptAnyProtocol = TRUE;
  EFI_IP4_CONFIG_DATA dhcp = Config(IP4_PROTOCOL_UDP, 0, 0);
  dhcp.UseDefaultAddress = FALSE;
  dhcp.AcceptBroadcast = TRUE;
  EFI_IP4_PROTOCOL *protocols[kChildren] = {Child(udp), Child(any), Child(Config(IP4_PROTOCOL_UDP)),
                                            Child(Config(IP4_PROTOCOL_ICMP)), Child(raw), Child(dhcp),
                                            Child(Config(IP4_PROTOCOL_UDP, 0xC0000206, kMask))};
  for (UINT32 group : {0xEF010101u, 0xE00000FBu}) {
    EFI_IPv4_ADDRESS address = Address(group);
    Require(!EFI_ERROR(protocols[2]->Groups(protocols[2], TRUE, &address)), "no group");
  }
  EFI_IPv4_ADDRESS zero = Address(0), peer = Address(kPeer);
  Require(!EFI_ERROR(protocols[3]->Routes(protocols[3], FALSE, &zero, &zero, &peer)), "no route");
  for (size_t i = 0; i < kChildren; ++i) world.children[i] = Ip4InstanceFromProtocol(protocols[i]);
  {
    // A pair a redirect may move.
    TplScope level(TPL_CALLBACK);
    IP4_ROUTE_CACHE_ITEM *cached = Ip4RouteResolve(world.children[3]->RouteSet, kRemote, kStation);
    Require(cached != nullptr, "no cached route");
    Ip4RouteCacheItemRelease(cached);
  }
  // The joins' reports, ARP for the peer: done before the inputs start.
  fuzz::NetRun(12 * fuzz::kArpRetryTime);
  return world;
}

World &TheWorld() {
  static World world = Build();
  return world;
}

void CheckAfterFrame(World &world) {
  IP4_SERVICE_DATA *service = world.service;
  Require(service->PrimaryInterface->PendingReceive != nullptr, "the receive was not posted again");
  Require(service->Reassembly.EntryCount <= IP4_REASM_MAX_ENTRIES, "reassembly past its count");
  Require(service->Reassembly.BytesHeld <= IP4_REASM_MAX_BYTES, "reassembly past its bytes");
}

// Hands every queued datagram of the child to a token and gives it back.
void Drain(IP4_INSTANCE_DATA *child) {
  while (!IsListEmpty(&child->ReceivedQueue)) {
    EFI_EVENT event = nullptr;
    Require(!EFI_ERROR(gBS->CreateEvent(0, 0, nullptr, nullptr, &event)), "no event");
    EFI_IP4_COMPLETION_TOKEN token = {event, EFI_NOT_READY, {nullptr}};
    {
      TplScope level(TPL_CALLBACK);
      Require(!EFI_ERROR(TokenMapInsertTail(&child->PendingReceives, &token, nullptr)), "no token item");
      Ip4DeliverToInstance(child);
    }
    gBS->CloseEvent(event);
    Require(token.Status == EFI_SUCCESS || token.Status == EFI_ICMP_ERROR, "token not completed");
    const EFI_IP4_RECEIVE_DATA *rx = token.Packet.RxData;
    Require(rx != nullptr, "no receive data");
    UINT64 bytes = 0;
    for (UINT32 i = 0; i < rx->FragmentCount; ++i) bytes += rx->FragmentTable[i].FragmentLength;
    Require(bytes == rx->DataLength, "fragments do not add up to the data");
    if (child->ConfigData.RawData) {
      // The header rebuilt in front of the data.
      Require(rx->HeaderLength == 0 && rx->Header == nullptr, "raw data with header fields");
      const auto *first = static_cast<const UINT8 *>(rx->FragmentTable[0].FragmentBuffer);
      Require(rx->DataLength >= IP4_HEADER_MIN && rx->FragmentTable[0].FragmentLength >= IP4_HEADER_MIN &&
                  (first[0] >> 4) == IP4_VERSION,
              "raw data without its header");
    } else {
      Require(rx->HeaderLength >= IP4_HEADER_MIN && rx->HeaderLength <= IP4_HEADER_MAX, "header length");
      Require(rx->OptionsLength == rx->HeaderLength - IP4_HEADER_MIN, "options length");
      const auto *header = reinterpret_cast<const UINT8 *>(rx->Header);
      Require(UINT32(header[0] & 0x0F) * 4 == rx->HeaderLength, "header does not match its length");
    }
    gBS->SignalEvent(rx->RecycleSignal);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  World &world = TheWorld();
  fuzz::InputScope scope(fuzz::NetIp4Cached, fuzz::NetIp4CachedEvents);
  // Each input finds the cached pair going through the peer, whatever an earlier redirect did.
  if (IP4_ROUTE_CACHE_ITEM *cached = Ip4RouteCacheFind(world.children[3]->RouteSet, kRemote, kStation)) {
    cached->Gateway = kPeer;
    Ip4RouteCacheItemRelease(cached);
  }
  size_t at = 0;
  while (size - at >= 3) {
    const uint8_t flags = data[at];
    const size_t length = std::min<size_t>((size_t(data[at + 1]) << 8) | data[at + 2], size - at - 3);
    host::Frame datagram(data + at + 3, data + at + 3 + length);
    at += 3 + length;
    if ((flags & kFixChecksum) != 0 && datagram.size() >= IP4_HEADER_MIN) {
      const size_t headerLength = size_t(datagram[0] & 0x0F) * 4;
      if (headerLength >= IP4_HEADER_MIN && headerLength <= datagram.size()) {
        datagram[10] = datagram[11] = 0;
        const UINT16 sum = UINT16(~InetSumBlock(datagram.data(), UINT32(headerLength)));
        std::memcpy(&datagram[10], &sum, 2);
      }
    }
    fuzz::NetRun(kDelays[flags & kDelay]);
    const host::MacAddress destination = (flags & kBroadcast) != 0 ? host::kBroadcastMac : fuzz::kNicMac;
    fuzz::Net().peer->InjectTo(*fuzz::Net().nic,
                               host::BuildFrame(destination, fuzz::kPeerMac, ETHER_TYPE_IPV4, datagram));
    fuzz::NetRun(kDelays[0]);
    CheckAfterFrame(world);
  }
  for (IP4_INSTANCE_DATA *child : world.children) Drain(child);
  fuzz::NetIp4Settle();
  fuzz::NetCheckBaseline();
  return 0;
}
