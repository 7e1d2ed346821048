// Media headers: the first byte picks the address size (1 to 32), the rest is the frame.
#include "fuzz/wire/WireFuzz.h"
#include "net/wire/EthernetWire.h"

using wirefuzz::Inside;
using wirefuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  // Maps the byte to 1 to 32: 0 gives 1, 31 gives 32, 32 gives 1 again.
  const UINT32 addressSize = 1 + data[0] % 32;
  const uint8_t *frame = data + 1;
  const UINT32 length = UINT32(size - 1);
  ETHER_FRAME_VIEW view{};
  const NET_CHECK check = EtherWireParse(frame, length, addressSize, &view);
  wirefuzz::RequireReason(check);
  // Length alone decides: a frame of just the header passes, with an empty payload, and one byte
  // less fails.
  Require(check.Passed() == (length >= EtherHeaderSize(addressSize)));
  if (!check.Passed()) return 0;
  Require(view.Destination == frame && Inside(frame, length, view.Source, addressSize));
  Require(view.HeaderLength == EtherHeaderSize(addressSize) && view.HeaderLength + view.PayloadLength == length);
  Require(view.Payload == frame + view.HeaderLength);
  // Room for the largest header: two 32-byte addresses and the 2-byte type, 66 bytes.
  uint8_t out[2 * 32 + 2];
  Require(EtherWireEmit(out, sizeof(out), view.Destination, view.Source, addressSize, view.Type) == view.HeaderLength);
  // Emitting from the parsed view must give back the header byte for byte.
  Require(std::memcmp(out, frame, view.HeaderLength) == 0);
  return 0;
}
