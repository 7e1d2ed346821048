// Tessaline's whole receive path over frames from the wire: validation, options, cast,
// reassembly across the frames of one input, ICMP and IGMP input, dispatch to instances and
// ageing on the virtual clock between frames. Behind the NIC sit our MNP and ARP and
// Tessaline with station address 192.0.2.1/24 and two children on the default address: UDP
// (broadcasts too) and one taking every protocol with ICMP errors.
//
// The input is a sequence of records, each: a flags byte, a 16-bit big-endian length, then
// that many bytes of an IPv4 datagram, which the peer puts on the wire behind an Ethernet
// header. Flags: bits 0-1 the time that passes before the frame (10 ms, 200 ms, 1 s, 30 s),
// bit 2 sends it to the broadcast address instead of the NIC's, bit 3 fills in the header
// checksum (when the header length fits the bytes).
//
// Checked after every frame: the receive stays posted and reassembly within its bounds.
// After the input: every datagram queued on a child is delivered to a token, described by
// its receive data exactly, and given back; reassembly is emptied; nothing is left
// allocated or open, and MNP's buffers are all back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>

#include "fuzz/FuzzWorld.h"
#include "fuzz/NetWorld.h"
#include "lib/base/Base.h"
#include "net/ip4/Ip4Driver.h"
#include "net/ip4/Ip4Impl.h"
#include "net/ip4/Ip4Input.h"
#include "net/ip4/Ip4Instance.h"
#include "net/ip4/Ip4Link.h"
#include "net/lib/NetChecksum.h"
#include "net/lib/NetTokenMap.h"

namespace {

constexpr UINT32 kStation = 0xC0000201;  // 192.0.2.1
constexpr UINT32 kMask = 0xFFFFFF00;
constexpr uint64_t kDelays[] = {100000, 2000000, 10000000, 300000000};  // 100 ns units
enum : uint8_t { kDelay = 0x03, kBroadcast = 0x04, kFixChecksum = 0x08 };

[[noreturn]] void Fail(const char *what) {
  std::fprintf(stderr, "fuzz: ip4: %s\n", what);
  std::abort();
}
void Require(bool condition, const char *what) {
  if (!condition) Fail(what);
}

struct World {
  IP4_SERVICE_DATA *service;
  IP4_INSTANCE_DATA *children[2];
};

IP4_INSTANCE_DATA *Child(const EFI_IP4_CONFIG_DATA &config) {
  auto *ip4 = static_cast<EFI_IP4_PROTOCOL *>(fuzz::NetChild(gEfiIp4ServiceBindingProtocolGuid, gEfiIp4ProtocolGuid));
  IP4_INSTANCE_DATA *instance = Ip4InstanceFromProtocol(ip4);
  TplScope level(TPL_CALLBACK);
  Require(!EFI_ERROR(Ip4InstanceBind(instance, &config)), "child not bound");
  return instance;
}

World Build() {
  fuzz::NetWorld &net = fuzz::Net();
  host::Firmware &firmware = fuzz::Firmware();
  EFI_HANDLE image = firmware.CreateImageHandle();
  firmware.Images().MarkStarted(image);
  Require(!EFI_ERROR(Ip4ModuleEntry(image, firmware.SystemTable())), "Tessaline did not load");
  Require(!EFI_ERROR(gBS->ConnectController(net.nic->Handle(), nullptr, nullptr, TRUE)), "connect failed");
  EFI_SERVICE_BINDING_PROTOCOL *binding = nullptr;
  Require(!EFI_ERROR(gBS->HandleProtocol(net.nic->Handle(), &gEfiIp4ServiceBindingProtocolGuid,
                                         reinterpret_cast<VOID **>(&binding))),
          "no IPv4 service");
  World world{Ip4ServiceFromBinding(binding), {}};
  {
    // What the configuration would do with a static address.
    TplScope level(TPL_CALLBACK);
    Require(!EFI_ERROR(Ip4LinkSetAddress(world.service->PrimaryInterface, kStation, kMask)), "no address");
    Require(!EFI_ERROR(Ip4RouteInsert(world.service->PrimaryRoutes, kStation & kMask, kMask, 0)), "no route");
  }
  EFI_IP4_CONFIG_DATA udp = {};
  udp.DefaultProtocol = IP4_PROTOCOL_UDP;
  udp.AcceptBroadcast = TRUE;
  udp.UseDefaultAddress = TRUE;
  EFI_IP4_CONFIG_DATA any = {};
  any.AcceptAnyProtocol = TRUE;
  any.AcceptIcmpErrors = TRUE;
  any.UseDefaultAddress = TRUE;
  world.children[0] = Child(udp);
  world.children[1] = Child(any);
  return world;
}

World &TheWorld() {
  static World world = Build();
  return world;
}

size_t TokenItems(const NET_TOKEN_MAP &map) {
  size_t count = 0;
  for (const LIST_LINK *link = map.Used.ForwardLink; link != &map.Used; link = link->ForwardLink) ++count;
  for (const LIST_LINK *link = map.Recycled.ForwardLink; link != &map.Recycled; link = link->ForwardLink) ++count;
  return count;
}

// What lives across inputs: MNP's buffers and the children's token-map items.
size_t Cached() {
  size_t cached = fuzz::NetCachedAllocations();
  for (IP4_INSTANCE_DATA *child : TheWorld().children) cached += TokenItems(child->PendingReceives);
  return cached;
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
    Require(rx->HeaderLength >= IP4_HEADER_MIN && rx->HeaderLength <= IP4_HEADER_MAX, "header length");
    Require(rx->OptionsLength == rx->HeaderLength - IP4_HEADER_MIN, "options length");
    const auto *header = reinterpret_cast<const UINT8 *>(rx->Header);
    Require(UINT32(header[0] & 0x0F) * 4 == rx->HeaderLength, "header does not match its length");
    gBS->SignalEvent(rx->RecycleSignal);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  World &world = TheWorld();
  fuzz::InputScope scope(Cached);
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
  {
    TplScope level(TPL_CALLBACK);
    Ip4ReasmTableClean(&world.service->Reassembly);
  }
  fuzz::NetCheckBaseline();
  return 0;
}
