// IPv4 datagrams: the header parse, then the option walk over what it found. A header that
// passed is written again from its host-order form and must come out the same (with its
// checksum computed when the sender left the field 0).
#include "fuzz/wire/WireFuzz.h"
#include "net/lib/NetChecksum.h"
#include "net/wire/Ip4Wire.h"

using wirefuzz::Inside;
using wirefuzz::Require;

namespace {

void WalkOptions(const IP4_WIRE_VIEW &view) {
  UINT32 offset = 0;
  // Every step moves on by at least one byte.
  for (UINT32 steps = 0; steps <= view.OptionsLength; ++steps) {
    IP4_OPTION_VIEW option{};
    const UINT32 before = offset;
    const NET_CHECK check = Ip4WireNextOption(view.Options, view.OptionsLength, &offset, &option);
    wirefuzz::RequireReason(check);
    if (!check.Passed()) {
      Require(check.Reason == NET_DROP_REASON::BadOption && offset == before);
      return;
    }
    if (option.Type == IP4_OPTION_END) {
      Require(offset == view.OptionsLength);
      return;
    }
    Require(offset > before && offset <= view.OptionsLength && option.Length == offset - before);
    Require(option.Bytes == view.Options + before && option.Bytes[0] == option.Type);
  }
  Require(false);  // the walk did not end
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  IP4_WIRE_VIEW view{};
  const NET_CHECK check = Ip4WireParse(data, UINT32(size), &view);
  wirefuzz::RequireReason(check);
  if (!check.Passed()) return 0;
  Require(view.Header == reinterpret_cast<const IP4_HEADER *>(data) && view.TotalLength <= size);
  Require(view.HeaderLength >= IP4_HEADER_MIN && view.HeaderLength <= view.TotalLength);
  Require(view.HeaderLength == IP4_HEADER_MIN + view.OptionsLength);
  Require(Inside(data, size, view.Payload, view.PayloadLength) && view.Payload == data + view.HeaderLength);
  Require(view.HeaderLength + view.PayloadLength == view.TotalLength);
  if (view.OptionsLength != 0) WalkOptions(view);

  IP4_HEADER host;
  std::memcpy(&host, data, sizeof(host));
  Ip4HeaderSwapOrder(&host);
  uint8_t out[IP4_HEADER_MAX];
  // Emit wants whole words of options, which every parsed header has.
  Require(Ip4WireEmit(out, sizeof(out), host, view.Options, view.OptionsLength) == view.HeaderLength);
  const bool unchecked = view.Header->Checksum == 0;
  Require(std::memcmp(out, data, 10) == 0 && std::memcmp(out + 12, data + 12, view.HeaderLength - 12) == 0);
  // One's complement has two zeros: a sender may write 0xFFFF where we write 0.
  if (!unchecked && view.Header->Checksum != 0xFFFF) Require(std::memcmp(out + 10, data + 10, 2) == 0);
  Require(InetSumBlock(out, view.HeaderLength) == 0xFFFF);
  return 0;
}
