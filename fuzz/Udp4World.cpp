/*
 * Stacks the UDP4 driver on the IPv4 one in the fuzz firmware, once per process, and gives the
 * fuzz target what it needs around it. The first call of NetUdp4 loads and connects the driver and
 * keeps its service record; both counting functions go through it to walk the children. The two
 * datagram functions are used in turn: one builds the bytes, the other injects them at the peer.
 */
#include "fuzz/Udp4World.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz/FuzzWorld.h"
#include "lib/base/Base.h"
#include "net/wire/UdpWire.h"
#include "platform/drivers/udp4/Udp4Driver.h"

namespace fuzz {

namespace {

[[noreturn]] void Fail(const char *what) {
  std::fprintf(stderr, "fuzz: udp4: %s\n", what);
  std::abort();
}

// NetIp4 comes first so that the recursive connect finds the IPv4 service to bind UDP4 to. Any
// failure aborts the process.
UDP4_SERVICE_DATA *Build() {
  NetIp4();
  host::Firmware &firmware = Firmware();
  EFI_HANDLE image = firmware.CreateImageHandle();
  firmware.Images().MarkStarted(image);
  if (EFI_ERROR(Udp4DriverEntry(image, firmware.SystemTable()))) Fail("UDP4 did not load");
  if (EFI_ERROR(gBS->ConnectController(Net().nic->Handle(), nullptr, nullptr, TRUE))) Fail("connect failed");
  EFI_SERVICE_BINDING_PROTOCOL *binding = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Net().nic->Handle(), &gEfiUdp4ServiceBindingProtocolGuid,
                                    reinterpret_cast<VOID **>(&binding))))
    Fail("no UDP4 service");
  // The binding is a member of the service record, so the record is found from the member's
  // address.
  return RECORD_FROM(binding, UDP4_SERVICE_DATA, ServiceBinding, UDP4_SERVICE_SIGNATURE);
}

// The list is circular: the walk ends back at the head, which isn't counted, so an empty list
// gives 0.
size_t Length(const LIST_LINK &head) {
  size_t count = 0;
  for (const LIST_LINK *link = head.ForwardLink; link != &head; link = link->ForwardLink) ++count;
  return count;
}

}  // namespace

UDP4_SERVICE_DATA *NetUdp4() {
  static UDP4_SERVICE_DATA *service = Build();
  return service;
}

size_t NetUdp4Cached() {
  size_t cached = NetIp4Cached();
  // A free wrap or spare send counts once here and once in NetUdp4CachedEvents, as each holds a
  // block and an event.
  for (const UDP4_INSTANCE_DATA *child : Udp4Children(NetUdp4()))
    cached += Length(child->RxTokens.Used) + Length(child->RxTokens.Recycled) + child->FreeWrapCount +
              (child->SpareSend != nullptr ? 1 : 0);
  return cached;
}

size_t NetUdp4CachedEvents() {
  size_t cached = NetIp4CachedEvents();
  for (const UDP4_INSTANCE_DATA *child : Udp4Children(NetUdp4()))
    cached += child->FreeWrapCount + (child->SpareSend != nullptr ? 1 : 0);
  return cached;
}

std::vector<uint8_t> NetUdpDatagram(UINT32 Source, UINT16 SourcePort, UINT32 Destination, UINT16 DestinationPort,
                                    const uint8_t *Payload, size_t Length) {
  std::vector<uint8_t> udp(UDP_HEADER_SIZE + Length);
  // The payload must be in place before UdpWireEmit, whose checksum covers it. With Length 0,
  // Payload may be null.
  if (Length != 0) std::memcpy(&udp[UDP_HEADER_SIZE], Payload, Length);
  UdpWireEmit(udp.data(), UINT32(udp.size()), SourcePort, DestinationPort, UINT32(Length), Source, Destination);
  return NetIp4Datagram(IP4_PROTOCOL_UDP, Source, Destination, udp);
}

void NetPeerSends(const std::vector<uint8_t> &Datagram, bool Broadcast) {
  NetWorld &net = Net();
  net.peer->InjectTo(*net.nic, host::BuildFrame(Broadcast ? host::kBroadcastMac : kNicMac, kPeerMac, ETHER_TYPE_IPV4,
                                                Datagram));
}

}  // namespace fuzz
