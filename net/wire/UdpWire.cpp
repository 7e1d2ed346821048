/*
 * Parses and fills UDP headers and ties their checksum to the IPv4 addresses through the
 * pseudo-header. Header parsing and sum checking are separate steps, so a caller that already has
 * the datagram's sum can use them alone; UdpWireParse runs both over one contiguous buffer.
 * Likewise UdpWireFillHeader takes a ready payload sum, and UdpWireEmit computes it from the bytes
 * behind the header.
 */
#include "net/wire/UdpWire.h"

#include "net/lib/NetChecksum.h"
#include "net/wire/Ip4Wire.h"

// Reads only the 8 header bytes, so the payload may lie elsewhere; that is why Payload is left
// null for the caller to set. Bytes beyond the header's own length are left out of PayloadLength.
NET_CHECK UdpWireParseHeader(const UDP_HEADER *Header, UINT32 Length, UDP_WIRE_VIEW *View) {
  if (Header == nullptr || Length < UDP_HEADER_SIZE)
    return NetCheckFailed(NET_DROP_REASON::Truncated, UDP_HEADER_SIZE, Length);
  const UINT16 length = Header->Length.Get();
  if (length < UDP_HEADER_SIZE) return NetCheckFailed(NET_DROP_REASON::BadLength, UDP_HEADER_SIZE, length);
  if (length > Length) return NetCheckFailed(NET_DROP_REASON::BadLength, Length, length);
  View->SourcePort = Header->SourcePort.Get();
  View->DestinationPort = Header->DestinationPort.Get();
  View->Checksummed = Header->Checksum.Get() != 0;
  View->Payload = nullptr;
  View->PayloadLength = length - UDP_HEADER_SIZE;
  return NetCheckPassed();
}

NET_CHECK UdpWireVerifySum(const UDP_WIRE_VIEW &View, UINT16 DatagramSum, UINT32 Source, UINT32 Destination) {
  if (!View.Checksummed) return NetCheckPassed();
  // Rebuilds the length from the header, so DatagramSum must cover exactly that many bytes, header
  // and stored checksum included, and no padding.
  const UINT16 length = UINT16(UDP_HEADER_SIZE + View.PayloadLength);
  const UINT16 sum = InetSumAdd(Ip4PseudoHeaderSum(Source, Destination, IP4_PROTOCOL_UDP, length), DatagramSum);
  if (sum != 0xFFFF) return NetCheckFailed(NET_DROP_REASON::BadChecksum, 0xFFFF, sum);
  return NetCheckPassed();
}

NET_CHECK UdpWireParse(const UINT8 *Datagram, UINT32 Length, UINT32 Source, UINT32 Destination, UDP_WIRE_VIEW *View) {
  if (Datagram == nullptr || Length < UDP_HEADER_SIZE)
    return NetCheckFailed(NET_DROP_REASON::Truncated, UDP_HEADER_SIZE, Length);
  // A local view keeps *View unchanged when a check fails.
  UDP_WIRE_VIEW view;
  NET_CHECK check = UdpWireParseHeader(WireHeaderAt<UDP_HEADER>(Datagram), Length, &view);
  if (!check.Passed()) return check;
  if (view.Checksummed) {
    check = UdpWireVerifySum(view, InetSumBlock(Datagram, UDP_HEADER_SIZE + view.PayloadLength), Source, Destination);
    if (!check.Passed()) return check;
  }
  view.Payload = Datagram + UDP_HEADER_SIZE;
  *View = view;
  return NetCheckPassed();
}

VOID UdpWireFillHeader(UDP_HEADER *Header, UINT16 SourcePort, UINT16 DestinationPort, UINT32 PayloadLength,
                       UINT16 PayloadSum, UINT32 Source, UINT32 Destination) {
  // PayloadLength must be at most 65527 or the cast drops high bits; UdpWireEmit checks this
  // before calling.
  const UINT16 length = UINT16(UDP_HEADER_SIZE + PayloadLength);
  Header->SourcePort.Set(SourcePort);
  Header->DestinationPort.Set(DestinationPort);
  Header->Length.Set(length);
  // Cleared first because the header is summed in place. The header's even size lets PayloadSum be
  // added without shifting bytes.
  Header->Checksum.Set(0);
  const UINT16 sum = InetSumAdd(Ip4PseudoHeaderSum(Source, Destination, IP4_PROTOCOL_UDP, length),
                                InetSumAdd(InetSumBlock(reinterpret_cast<const UINT8 *>(Header), UDP_HEADER_SIZE),
                                           PayloadSum));
  UINT16 checksum = UINT16(~sum);
  // RFC 768: a computed 0 is sent as all ones, since 0 says "no checksum".
  if (checksum == 0) checksum = 0xFFFF;
  Header->Checksum.SetChecksum(checksum);
}

UINT32 UdpWireEmit(UINT8 *Datagram, UINT32 Room, UINT16 SourcePort, UINT16 DestinationPort, UINT32 PayloadLength,
                   UINT32 Source, UINT32 Destination) {
  // Bounding PayloadLength first keeps the addition from wrapping.
  if (Datagram == nullptr || PayloadLength > 0xFFFF - UDP_HEADER_SIZE || Room < UDP_HEADER_SIZE + PayloadLength)
    return 0;
  UdpWireFillHeader(WireHeaderAt<UDP_HEADER>(Datagram), SourcePort, DestinationPort, PayloadLength,
                    InetSumBlock(Datagram + UDP_HEADER_SIZE, PayloadLength), Source, Destination);
  // Counts the header only; the payload must already lie behind it, and the caller adds its
  // length.
  return UDP_HEADER_SIZE;
}
