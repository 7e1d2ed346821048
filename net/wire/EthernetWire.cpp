/*
 * Reads and writes media headers of two addresses and a type, and derives multicast hardware
 * addresses from IP groups. A parsed view points into the frame and copies only the type, so the
 * frame must outlive it.
 */
#include "net/wire/EthernetWire.h"

#include "lib/base/Memory.h"

NET_CHECK EtherWireParse(const UINT8 *Frame, UINT32 Length, UINT32 AddressSize, ETHER_FRAME_VIEW *View) {
  // Computed in 64 bits so that a huge AddressSize cannot wrap to a small header size and pass the
  // length check.
  const UINT64 header = 2 * UINT64(AddressSize) + sizeof(NET_BE16);
  if (Frame == nullptr || Length < header) return NetCheckFailed(NET_DROP_REASON::Truncated, UINT32(header), Length);
  View->Destination = Frame;
  View->Source = Frame + AddressSize;
  View->Type = WireHeaderAt<NET_BE16>(Frame + 2 * AddressSize)->Get();
  View->HeaderLength = UINT32(header);
  View->Payload = Frame + header;
  View->PayloadLength = Length - UINT32(header);
  return NetCheckPassed();
}

UINT32 EtherWireEmit(UINT8 *Buffer, UINT32 Room, const UINT8 *Destination, const UINT8 *Source, UINT32 AddressSize,
                     UINT16 Type) {
  const UINT64 header = 2 * UINT64(AddressSize) + sizeof(NET_BE16);
  if (Buffer == nullptr || Room < header) return 0;
  CopyMem(Buffer, Destination, AddressSize);
  CopyMem(Buffer + AddressSize, Source, AddressSize);
  WireHeaderAt<NET_BE16>(Buffer + 2 * AddressSize)->Set(Type);
  return UINT32(header);
}

VOID EtherMulticastOfIp4(const UINT8 *Group, UINT8 *Mac) {
  const UINT8 mac[ETHER_ADDRESS_SIZE] = {0x01, 0x00, 0x5E, UINT8(Group[1] & 0x7F), Group[2], Group[3]};
  CopyMem(Mac, mac, sizeof(mac));
}

VOID EtherMulticastOfIp6(const UINT8 *Group, UINT8 *Mac) {
  // The group FF02::1 gives 33-33-00-00-00-01.
  const UINT8 mac[ETHER_ADDRESS_SIZE] = {0x33, 0x33, Group[12], Group[13], Group[14], Group[15]};
  CopyMem(Mac, mac, sizeof(mac));
}
