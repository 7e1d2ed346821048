// ICMP messages: the parse over the message's own sum, and a fresh checksum that must verify.
#include <vector>

#include "fuzz/wire/WireFuzz.h"
#include "net/lib/NetChecksum.h"
#include "net/wire/IcmpWire.h"

using wirefuzz::Inside;
using wirefuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const UINT32 length = UINT32(size);
  ICMP_WIRE_VIEW view{};
  const NET_CHECK check = IcmpWireParse(data, length, InetSumBlock(data, length), &view);
  wirefuzz::RequireReason(check);
  // Too short for a header must be reported as truncated, whatever the sum says.
  if (length < ICMP_HEADER_SIZE) Require(check.Reason == NET_DROP_REASON::Truncated);
  if (check.Passed()) {
    Require(view.Type == data[0] && view.Code == data[1]);
    // A message may pass with the short header but without the full message header; then the view
    // must have no rest and no body.
    if (length >= ICMP_MESSAGE_HEADER_SIZE) {
      Require(view.Rest == data + 4 && Inside(data, size, view.Body, view.BodyLength));
      Require(view.BodyLength == length - ICMP_MESSAGE_HEADER_SIZE);
    } else {
      Require(view.Rest == nullptr && view.Body == nullptr && view.BodyLength == 0);
    }
  }
  // Below this size there is no whole checksum field to write.
  if (length < ICMP_HEADER_SIZE) return 0;
  // The input is const, so the checksum is set in a copy.
  std::vector<uint8_t> copy(data, data + size);
  IcmpWireSetChecksum(copy.data(), length);
  ICMP_WIRE_VIEW again{};
  // With its sum right, a message must pass whatever its type, code and body.
  Require(IcmpWireParse(copy.data(), length, InetSumBlock(copy.data(), length), &again).Passed());
  return 0;
}
