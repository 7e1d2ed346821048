#include "net/wire/UdpWire.h"

#include "net/lib/NetChecksum.h"
#include "net/wire/Ip4Wire.h"

namespace {

UINT16 DatagramSum(const UINT8 *Datagram, UINT16 Length, UINT32 Source, UINT32 Destination) {
  return InetSumAdd(Ip4PseudoHeaderSum(Source, Destination, IP4_PROTOCOL_UDP, Length), InetSumBlock(Datagram, Length));
}

}  // namespace

NET_CHECK UdpWireParse(const UINT8 *Datagram, UINT32 Length, UINT32 Source, UINT32 Destination, UDP_WIRE_VIEW *View) {
  if (Datagram == nullptr || Length < UDP_HEADER_SIZE)
    return NetCheckFailed(NET_DROP_REASON::Truncated, UDP_HEADER_SIZE, Length);
  const UDP_HEADER *header = WireHeaderAt<UDP_HEADER>(Datagram);
  const UINT16 length = header->Length.Get();
  if (length < UDP_HEADER_SIZE) return NetCheckFailed(NET_DROP_REASON::BadLength, UDP_HEADER_SIZE, length);
  if (length > Length) return NetCheckFailed(NET_DROP_REASON::BadLength, Length, length);
  const bool checksummed = header->Checksum.Get() != 0;
  if (checksummed) {
    const UINT16 sum = DatagramSum(Datagram, length, Source, Destination);
    if (sum != 0xFFFF) return NetCheckFailed(NET_DROP_REASON::BadChecksum, 0xFFFF, sum);
  }
  View->SourcePort = header->SourcePort.Get();
  View->DestinationPort = header->DestinationPort.Get();
  View->Checksummed = checksummed;
  View->Payload = Datagram + UDP_HEADER_SIZE;
  View->PayloadLength = length - UDP_HEADER_SIZE;
  return NetCheckPassed();
}

UINT32 UdpWireEmit(UINT8 *Datagram, UINT32 Room, UINT16 SourcePort, UINT16 DestinationPort, UINT32 PayloadLength,
                   UINT32 Source, UINT32 Destination) {
  if (Datagram == nullptr || PayloadLength > 0xFFFF - UDP_HEADER_SIZE || Room < UDP_HEADER_SIZE + PayloadLength)
    return 0;
  const UINT16 length = UINT16(UDP_HEADER_SIZE + PayloadLength);
  UDP_HEADER *header = WireHeaderAt<UDP_HEADER>(Datagram);
  header->SourcePort.Set(SourcePort);
  header->DestinationPort.Set(DestinationPort);
  header->Length.Set(length);
  header->Checksum.Set(0);
  UINT16 checksum = UINT16(~DatagramSum(Datagram, length, Source, Destination));
  // RFC 768: a computed 0 is sent as all ones, since 0 says "no checksum".
  if (checksum == 0) checksum = 0xFFFF;
  header->Checksum.SetChecksum(checksum);
  return UDP_HEADER_SIZE;
}
