/*
 * Reads and builds the 8-byte IGMP message, checking or filling in its checksum and converting the
 * group address between host and network order.
 */
#include "net/wire/IgmpWire.h"

#include "net/lib/NetChecksum.h"

NET_CHECK IgmpWireParse(const UINT8 *Message, UINT32 Length, UINT16 Sum, IGMP_WIRE_VIEW *View) {
  if (Message == nullptr || Length < IGMP_MESSAGE_SIZE)
    return NetCheckFailed(NET_DROP_REASON::Truncated, IGMP_MESSAGE_SIZE, Length);
  // The sum takes in the stored checksum, so an intact message folds to 0xFFFF.
  if (Sum != 0xFFFF) return NetCheckFailed(NET_DROP_REASON::BadChecksum, 0xFFFF, Sum);
  const IGMP_MESSAGE *message = WireHeaderAt<IGMP_MESSAGE>(Message);
  View->Type = message->Type;
  View->MaxResponseTime = message->MaxResponseTime;
  View->GroupAddress = message->GroupAddress.Get();
  return NetCheckPassed();
}

UINT32 IgmpWireEmit(UINT8 *Buffer, UINT32 Room, UINT8 Type, UINT8 MaxResponseTime, UINT32 GroupAddress) {
  if (Buffer == nullptr || Room < IGMP_MESSAGE_SIZE) return 0;
  IGMP_MESSAGE *message = WireHeaderAt<IGMP_MESSAGE>(Buffer);
  message->Type = Type;
  message->MaxResponseTime = MaxResponseTime;
  // Must be zero before the sum runs over the buffer, or leftover bytes there would enter it.
  message->Checksum.Set(0);
  message->GroupAddress.Set(GroupAddress);
  message->Checksum.SetChecksum(UINT16(~InetSumBlock(Buffer, IGMP_MESSAGE_SIZE)));
  return IGMP_MESSAGE_SIZE;
}
