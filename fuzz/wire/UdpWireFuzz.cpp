// UDP datagrams: the first eight bytes are the source and destination addresses of the
// pseudo-header, the rest is the datagram. One that passed is written again from its view
// and must come out the same.
#include <vector>

#include "fuzz/wire/WireFuzz.h"
#include "lib/base/Memory.h"
#include "net/wire/UdpWire.h"

using wirefuzz::Inside;
using wirefuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 8) return 0;
  const UINT32 source = ReadBigEndian32(data), destination = ReadBigEndian32(data + 4);
  const uint8_t *datagram = data + 8;
  const UINT32 length = UINT32(size - 8);
  UDP_WIRE_VIEW view{};
  const NET_CHECK check = UdpWireParse(datagram, length, source, destination, &view);
  wirefuzz::RequireReason(check);
  if (!check.Passed()) return 0;
  Require(view.Payload == datagram + UDP_HEADER_SIZE && Inside(datagram, length, view.Payload, view.PayloadLength));
  const UINT32 total = UDP_HEADER_SIZE + view.PayloadLength;
  std::vector<uint8_t> out(datagram, datagram + total);
  Require(UdpWireEmit(out.data(), total, view.SourcePort, view.DestinationPort, view.PayloadLength, source,
                      destination) == UDP_HEADER_SIZE);
  Require(std::memcmp(out.data(), datagram, 6) == 0);
  // Without a checksum from the sender ours is new; 0 and 0xFFFF are the same sum.
  const bool same = view.Checksummed && !(datagram[6] == 0xFF && datagram[7] == 0xFF);
  if (same) Require(std::memcmp(out.data(), datagram, total) == 0);
  UDP_WIRE_VIEW again{};
  Require(UdpWireParse(out.data(), total, source, destination, &again).Passed());
  return 0;
}
