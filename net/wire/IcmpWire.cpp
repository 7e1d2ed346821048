/*
 * Checks received ICMP messages and builds echo messages. The parse relies on a checksum sum the
 * caller has already computed, while emitting computes its own once the message is complete.
 */
#include "net/wire/IcmpWire.h"

#include "lib/base/Memory.h"
#include "net/lib/NetChecksum.h"

NET_CHECK IcmpWireParse(const UINT8 *Message, UINT32 Length, UINT16 Sum, ICMP_WIRE_VIEW *View) {
  if (Message == nullptr || Length < ICMP_HEADER_SIZE)
    return NetCheckFailed(NET_DROP_REASON::Truncated, ICMP_HEADER_SIZE, Length);
  const ICMP_HEADER *header = WireHeaderAt<ICMP_HEADER>(Message);
  // A sum that includes a correct checksum field folds to 0xFFFF.
  if (header->Checksum.Get() != 0 && Sum != 0xFFFF) return NetCheckFailed(NET_DROP_REASON::BadChecksum, 0xFFFF, Sum);
  View->Type = header->Type;
  View->Code = header->Code;
  // Messages of 4 to 7 bytes are accepted, but with null pointers, so callers must check Rest and
  // Body before use.
  const bool whole = Length >= ICMP_MESSAGE_HEADER_SIZE;
  View->Rest = whole ? Message + ICMP_HEADER_SIZE : nullptr;
  View->Body = whole ? Message + ICMP_MESSAGE_HEADER_SIZE : nullptr;
  View->BodyLength = whole ? Length - ICMP_MESSAGE_HEADER_SIZE : 0;
  return NetCheckPassed();
}

VOID IcmpWireSetChecksum(UINT8 *Message, UINT32 Length) {
  ICMP_HEADER *header = WireHeaderAt<ICMP_HEADER>(Message);
  // The sum covers the checksum field itself, so an old value there would spoil the result.
  header->Checksum.Set(0);
  header->Checksum.SetChecksum(UINT16(~InetSumBlock(Message, Length)));
}

UINT32 IcmpWireEmitEcho(UINT8 *Buffer, UINT32 Room, UINT8 Type, UINT8 Code, UINT16 Identifier, UINT16 Sequence,
                        const UINT8 *Data, UINT32 DataLength) {
  // Testing DataLength against Room first keeps the subtraction from wrapping.
  if (Buffer == nullptr || DataLength > Room || Room - DataLength < ICMP_MESSAGE_HEADER_SIZE) return 0;
  ICMP_ECHO_HEADER *echo = WireHeaderAt<ICMP_ECHO_HEADER>(Buffer);
  echo->Type = Type;
  echo->Code = Code;
  echo->Identifier.Set(Identifier);
  echo->Sequence.Set(Sequence);
  CopyMem(Buffer + ICMP_MESSAGE_HEADER_SIZE, Data, DataLength);
  IcmpWireSetChecksum(Buffer, ICMP_MESSAGE_HEADER_SIZE + DataLength);
  return ICMP_MESSAGE_HEADER_SIZE + DataLength;
}
