// ARP packets for IPv4 over Ethernet-like media: the first byte picks the hardware address
// size the receiver expects (1 to 32), the rest is the packet.
#include "fuzz/wire/WireFuzz.h"
#include "net/wire/ArpWire.h"

using wirefuzz::Inside;
using wirefuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const UINT8 hwLength = UINT8(1 + data[0] % ARP_HARDWARE_ADDRESS_MAX);
  const uint8_t *packet = data + 1;
  const UINT32 length = UINT32(size - 1);
  ARP_IPV4_VIEW view{};
  const NET_CHECK check = ArpWireParse(packet, length, ARP_HARDWARE_ETHERNET, hwLength, &view);
  wirefuzz::RequireReason(check);
  if (!check.Passed()) return 0;
  const UINT32 packetSize = ArpIpv4PacketSize(hwLength);
  Require(length >= packetSize);
  Require(view.Operation == ARP_OPERATION_REQUEST || view.Operation == ARP_OPERATION_REPLY);
  Require(Inside(packet, length, view.SenderHw, hwLength) && Inside(packet, length, view.TargetHw, hwLength));
  Require(Inside(packet, length, view.SenderIp, 4) && Inside(packet, length, view.TargetIp, 4));
  uint8_t out[ARP_IPV4_PACKET_MAX];
  Require(ArpWireEmit(out, sizeof(out), ARP_HARDWARE_ETHERNET, hwLength, view) == packetSize);
  Require(std::memcmp(out, packet, packetSize) == 0);
  return 0;
}
