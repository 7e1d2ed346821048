// IGMP messages: the parse over the message's own sum; a message that passed is written again
// from its view and must come out the same.
#include "fuzz/wire/WireFuzz.h"
#include "net/lib/NetChecksum.h"
#include "net/wire/IgmpWire.h"

using wirefuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const UINT32 length = UINT32(size);
  IGMP_WIRE_VIEW view{};
  const NET_CHECK check = IgmpWireParse(data, length, InetSumBlock(data, length), &view);
  wirefuzz::RequireReason(check);
  if (!check.Passed()) return 0;
  Require(length >= IGMP_MESSAGE_SIZE && view.Type == data[0] && view.MaxResponseTime == data[1]);
  uint8_t out[IGMP_MESSAGE_SIZE];
  Require(IgmpWireEmit(out, sizeof(out), view.Type, view.MaxResponseTime, view.GroupAddress) == IGMP_MESSAGE_SIZE);
  Require(std::memcmp(out, data, 2) == 0 && std::memcmp(out + 4, data + 4, 4) == 0);
  // The sum covers the whole payload; only an 8-byte message has the emitted checksum.
  if (length == IGMP_MESSAGE_SIZE && !(data[2] == 0xFF && data[3] == 0xFF)) Require(std::memcmp(out, data, 8) == 0);
  return 0;
}
