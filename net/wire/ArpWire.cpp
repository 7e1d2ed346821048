/*
 * Converts between raw ARP bytes and a view made of an operation and four address pointers.
 * Parsing validates the header and then points the view into the packet, so the view lasts only as
 * long as that buffer. Emitting writes the same layout by copying the addresses the view points
 * at. Both directions take the hardware address length from the caller and derive the packet size
 * from it.
 */
#include "net/wire/ArpWire.h"

#include "lib/base/Memory.h"

NET_CHECK ArpWireParse(const UINT8 *Packet, UINT32 Length, UINT16 HardwareType, UINT8 HardwareLength,
                       ARP_IPV4_VIEW *View) {
  if (Packet == nullptr || Length < ARP_HEADER_SIZE)
    return NetCheckFailed(NET_DROP_REASON::Truncated, ARP_HEADER_SIZE, Length);
  const ARP_HEADER *header = WireHeaderAt<ARP_HEADER>(Packet);
  if (header->HardwareType.Get() != HardwareType)
    return NetCheckFailed(NET_DROP_REASON::BadHardwareType, HardwareType, header->HardwareType.Get());
  if (header->ProtocolType.Get() != ARP_PROTOCOL_IPV4)
    return NetCheckFailed(NET_DROP_REASON::BadProtocolType, ARP_PROTOCOL_IPV4, header->ProtocolType.Get());
  if (header->HardwareLength != HardwareLength)
    return NetCheckFailed(NET_DROP_REASON::BadHardwareLength, HardwareLength, header->HardwareLength);
  if (header->ProtocolLength != ARP_IPV4_ADDRESS_SIZE)
    return NetCheckFailed(NET_DROP_REASON::BadProtocolLength, ARP_IPV4_ADDRESS_SIZE, header->ProtocolLength);
  // Both lengths are now the expected ones, so this size is small.
  const UINT32 size = ArpIpv4PacketSize(HardwareLength);
  // The first length check covered only the fixed header. Six-byte hardware addresses need 8 + 2 *
  // (6 + 4) = 28 bytes in all.
  if (Length < size) return NetCheckFailed(NET_DROP_REASON::Truncated, size, Length);
  const UINT16 operation = header->Operation.Get();
  if (operation != ARP_OPERATION_REQUEST && operation != ARP_OPERATION_REPLY)
    return NetCheckFailed(NET_DROP_REASON::BadOperation, ARP_OPERATION_REQUEST, operation);

  // The view is written only after every check has passed, so a failed parse leaves it untouched.
  // With six-byte hardware addresses the four pointers land at offsets 8, 14, 18 and 24.
  View->Operation = operation;
  View->SenderHw = Packet + ARP_HEADER_SIZE;
  View->SenderIp = View->SenderHw + HardwareLength;
  View->TargetHw = View->SenderIp + ARP_IPV4_ADDRESS_SIZE;
  View->TargetIp = View->TargetHw + HardwareLength;
  return NetCheckPassed();
}

UINT32 ArpWireEmit(UINT8 *Buffer, UINT32 Room, UINT16 HardwareType, UINT8 HardwareLength, const ARP_IPV4_VIEW &Packet) {
  if (Buffer == nullptr || HardwareLength > ARP_HARDWARE_ADDRESS_MAX) return 0;
  const UINT32 size = ArpIpv4PacketSize(HardwareLength);
  if (Room < size) return 0;
  ARP_HEADER *header = WireHeaderAt<ARP_HEADER>(Buffer);
  header->HardwareType.Set(HardwareType);
  header->ProtocolType.Set(ARP_PROTOCOL_IPV4);
  header->HardwareLength = HardwareLength;
  header->ProtocolLength = ARP_IPV4_ADDRESS_SIZE;
  header->Operation.Set(Packet.Operation);
  UINT8 *p = Buffer + ARP_HEADER_SIZE;
  CopyMem(p, Packet.SenderHw, HardwareLength);
  p += HardwareLength;
  CopyMem(p, Packet.SenderIp, ARP_IPV4_ADDRESS_SIZE);
  p += ARP_IPV4_ADDRESS_SIZE;
  // Unknown target hardware addresses are written as zeros explicitly, because the buffer is not
  // cleared beforehand.
  if (Packet.TargetHw != nullptr)
    CopyMem(p, Packet.TargetHw, HardwareLength);
  else
    ZeroMem(p, HardwareLength);
  p += HardwareLength;
  CopyMem(p, Packet.TargetIp, ARP_IPV4_ADDRESS_SIZE);
  return size;
}
