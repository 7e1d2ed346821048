/*
 * Builds one IPv4 service, on first use, over the NIC, MNP and ARP that Net() provides, and keeps
 * it for the rest of the process. The two counting functions and NetIp4Settle reach it through
 * NetIp4(), so whichever of them runs first also triggers the build. The counts start from
 * NetWorld's figures and add what IPv4's children and link interfaces hold at that moment.
 * Settling drives the virtual clock until ARP has nothing waiting, and only then empties
 * reassembly.
 */
#include "fuzz/Ip4World.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz/FuzzWorld.h"
#include "lib/base/Base.h"
#include "net/ip4/Ip4Driver.h"
#include "net/ip4/Ip4Reassembly.h"
#include "net/ip4/config/Ip4Config2Address.h"
#include "net/lib/NetTokenMap.h"
#include "net/wire/ArpWire.h"
#include "net/wire/Ip4Wire.h"

namespace fuzz {

namespace {

[[noreturn]] void Fail(const char *what) {
  std::fprintf(stderr, "fuzz: ip4: %s\n", what);
  std::abort();
}

IP4_SERVICE_DATA *Build() {
  NetWorld &net = Net();
  host::Firmware &firmware = Firmware();
  EFI_HANDLE image = firmware.CreateImageHandle();
  firmware.Images().MarkStarted(image);
  if (EFI_ERROR(Ip4ModuleEntry(image, firmware.SystemTable()))) Fail("Tessaline did not load");
  if (EFI_ERROR(gBS->ConnectController(net.nic->Handle(), nullptr, nullptr, TRUE))) Fail("connect failed");
  EFI_SERVICE_BINDING_PROTOCOL *binding = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(net.nic->Handle(), &gEfiIp4ServiceBindingProtocolGuid,
                                    reinterpret_cast<VOID **>(&binding))))
    Fail("no IPv4 service");
  // Set before the station gets its address, so ARP requests for the peer that follow from it
  // already find an answer.
  net.peer->SetHandler(NetAnswerArp);
  IP4_SERVICE_DATA *service = Ip4ServiceFromBinding(binding);
  // Held until the return, so notifications at TPL_CALLBACK cannot run in the middle of the
  // address change.
  TplScope level(TPL_CALLBACK);
  if (EFI_ERROR(Ip4CfgApplyLeaseAddress(&service->Config2, kStationAddress, kStationMask, 0))) Fail("no address");
  return service;
}

// The head is a sentinel and not an item: an empty list links back to its own head and counts 0.
// The list must have been initialised.
size_t Length(const LIST_LINK &head) {
  size_t count = 0;
  for (const LIST_LINK *link = head.ForwardLink; link != &head; link = link->ForwardLink) ++count;
  return count;
}

// Both lists count, so an item that only moves from Used to Recycled leaves the sum unchanged.
size_t TokenItems(const NET_TOKEN_MAP &map) { return Length(map.Used) + Length(map.Recycled); }

size_t RouteCacheItems(const IP4_ROUTE_SET *routes) {
  size_t count = 0;
  if (routes != nullptr)
    for (const LIST_LINK &bucket : routes->Cache) count += Length(bucket);
  return count;
}

// Frames can wait in two places: queued on a link interface, or behind a resolution ARP itself has
// pending. Either one is enough.
bool WaitingForArp(IP4_SERVICE_DATA *service) {
  for (IP4_LINK_IF *interface : IP4_INTERFACES(service))
    if (!IsListEmpty(&interface->ArpQues)) return true;
  return Net().arp->Cache.PendingCount != 0;
}

}  // namespace

IP4_SERVICE_DATA *NetIp4() {
  static IP4_SERVICE_DATA *service = Build();
  return service;
}

VOID NetAnswerArp(host::ScriptedPeer &Peer, const host::Frame &Frame) {
  uint16_t type = 0;
  ARP_IPV4_VIEW arp;
  // The order of the tests matters: the header size is subtracted only once FrameEtherType has
  // accepted the frame, since on a shorter one the difference would wrap.
  if (!host::FrameEtherType(Frame, &type) || type != ETHER_TYPE_ARP ||
      !ArpWireParse(Frame.data() + ETHER_HEADER_SIZE, UINT32(Frame.size() - ETHER_HEADER_SIZE), ARP_HARDWARE_ETHERNET,
                    ETHER_ADDRESS_SIZE, &arp)
           .Passed() ||
      arp.Operation != ARP_OPERATION_REQUEST || ReadBigEndian32(arp.TargetIp) != kPeerAddress)
    return;
  std::vector<uint8_t> reply(ArpIpv4PacketSize(ETHER_ADDRESS_SIZE));
  host::MacAddress asker;
  std::copy_n(arp.SenderHw, ETHER_ADDRESS_SIZE, asker.begin());
  // The roles swap: the peer becomes the sender and the asker the target. The view holds pointers
  // and no copies, so Frame must stay alive until the reply is emitted.
  const ARP_IPV4_VIEW answer = {ARP_OPERATION_REPLY, kPeerMac.data(), kPeerIp, arp.SenderHw, arp.SenderIp};
  ArpWireEmit(reply.data(), UINT32(reply.size()), ARP_HARDWARE_ETHERNET, ETHER_ADDRESS_SIZE, answer);
  Peer.Inject(host::BuildFrame(asker, kPeerMac, ETHER_TYPE_ARP, reply));
}

// Each kept object adds one: an interface holding both its spare requests adds 2, one holding
// neither adds 0. A new kind of spare has to be added here, and in NetIp4CachedEvents too if it
// owns an event.
size_t NetIp4Cached() {
  IP4_SERVICE_DATA *service = NetIp4();
  size_t cached = NetCachedAllocations() + Net().arp->Cache.ResolvedCount + RouteCacheItems(service->PrimaryRoutes);
  for (IP4_INSTANCE_DATA *child : IP4_CHILDREN(service)) {
    cached += TokenItems(child->PendingReceives) + TokenItems(child->PendingSends);
    cached += RouteCacheItems(child->RouteSet);
    // The route table GetModeData last handed out, kept until the next call.
    if (child->ExportedRoutes != nullptr) ++cached;
    if (child->SpareWrap != nullptr) ++cached;
    // And the record of its last transmit.
    if (child->SpareSend != nullptr) ++cached;
  }
  // The receive request each link interface keeps between two posts, and its last
  // transmit request.
  for (IP4_LINK_IF *interface : IP4_INTERFACES(service))
    cached += (interface->SpareReceive != nullptr ? 1 : 0) + (interface->SpareSend != nullptr ? 1 : 0);
  return cached;
}

size_t NetIp4CachedEvents() {
  IP4_SERVICE_DATA *service = NetIp4();
  size_t cached = NetCachedEvents();
  for (const IP4_INSTANCE_DATA *child : IP4_CHILDREN(service))
    if (child->SpareWrap != nullptr) ++cached;
  for (IP4_LINK_IF *interface : IP4_INTERFACES(service))
    cached += (interface->SpareReceive != nullptr ? 1 : 0) + (interface->SpareSend != nullptr ? 1 : 0);
  return cached;
}

std::vector<uint8_t> NetIp4Datagram(UINT8 Protocol, UINT32 Source, UINT32 Destination,
                                    const std::vector<uint8_t> &Payload) {
  // Room for the header comes first, so TotalLength can be read off the finished size: 8 payload
  // bytes behind the 20-byte minimum header give 28. The field has 16 bits, which limits Payload
  // to 65515 bytes.
  std::vector<uint8_t> datagram(IP4_HEADER_MIN);
  datagram.insert(datagram.end(), Payload.begin(), Payload.end());
  IP4_HEADER head = {};
  head.TimeToLive = 64;
  head.Protocol = Protocol;
  head.TotalLength = UINT16(datagram.size());
  head.SourceAddress = Source;
  head.DestinationAddress = Destination;
  Ip4WireEmit(datagram.data(), UINT32(datagram.size()), head, nullptr, 0);
  return datagram;
}

void NetIp4Settle() {
  IP4_SERVICE_DATA *service = NetIp4();
  // The test comes before each step, so no time passes when nothing waits. Otherwise the clock
  // moves at most eight steps of one second (10000000 units of 100 ns).
  for (int retry = 0; retry < 8 && WaitingForArp(service); ++retry) NetRun(kArpRetryTime);
  if (WaitingForArp(service)) Fail("frames still wait for ARP");
  // Raised only after the loop, because callbacks at this level have to run while the clock moves.
  TplScope level(TPL_CALLBACK);
  Ip4ReasmTableClean(&service->Reassembly);
}

}  // namespace fuzz
