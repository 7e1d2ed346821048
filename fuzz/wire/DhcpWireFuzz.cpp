// DHCP messages: one that passed has every option the walk yields inside the message, pad
// and end never among them, and every lookup finds the first the walk yields.
#include "fuzz/wire/WireFuzz.h"
#include "net/wire/DhcpWire.h"

using wirefuzz::Inside;
using wirefuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  DHCP_WIRE_VIEW view{};
  const NET_CHECK check = DhcpWireParse(data, UINT32(size), &view);
  wirefuzz::RequireReason(check);
  if (!check.Passed()) return 0;
  Require(reinterpret_cast<const uint8_t *>(view.Header) == data && view.Overload <= 3);
  DHCP_OPTION_CURSOR cursor = DhcpWireOptions(view);
  DHCP_OPTION_VIEW option;
  size_t count = 0;
  // The walk goes options, file, sname: a lookup finds the first the walk yields, which may
  // lie at a lower address in the message.
  const uint8_t *first[256] = {};
  while (DhcpWireNextOption(&cursor, &option)) {
    Require(option.Code != DHCP_OPTION_PAD && option.Code != DHCP_OPTION_END);
    Require(Inside(data, size, option.Record, 2u + option.Length) && option.Data == option.Record + 2);
    if (first[option.Code] == nullptr) first[option.Code] = option.Record;
    DHCP_OPTION_VIEW found;
    Require(DhcpWireFindOption(view, option.Code, &found) && found.Record == first[option.Code]);
    Require(++count <= size);
  }
  UINT32 value = 0;
  DhcpWireAddressOption(view, DHCP_OPTION_ROUTER, &value);
  DhcpWireUint32Option(view, DHCP_OPTION_LEASE_TIME, &value);
  DhcpWireMessageType(view);
  return 0;
}
