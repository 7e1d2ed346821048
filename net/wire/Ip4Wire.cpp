/*
 * Checks received IPv4 headers, builds outgoing ones, steps through option lists and computes the
 * pseudo-header sum for transport checksums. Parsing copies nothing and leaves the header in
 * network order; its view points into the packet, so the packet must outlive it. Emitting goes the
 * other way: a host-order template is copied, swapped, written out and only then summed.
 */
#include "net/wire/Ip4Wire.h"

#include "net/lib/NetChecksum.h"
#include "net/wire/WireField.h"

// Running it twice restores the header, so callers must track which order it is in. A TotalLength
// of 0x0054 becomes 0x5400 and back.
IP4_HEADER *Ip4HeaderSwapOrder(IP4_HEADER *Header) {
  Header->TotalLength = SwapBytes16(Header->TotalLength);
  Header->Identification = SwapBytes16(Header->Identification);
  Header->Fragmentation = SwapBytes16(Header->Fragmentation);
  Header->SourceAddress = SwapBytes32(Header->SourceAddress);
  Header->DestinationAddress = SwapBytes32(Header->DestinationAddress);
  return Header;
}

NET_CHECK Ip4WireParse(const UINT8 *Packet, UINT32 Length, IP4_WIRE_VIEW *View) {
  if (Packet == nullptr || Length < IP4_HEADER_MIN)
    return NetCheckFailed(NET_DROP_REASON::Truncated, IP4_HEADER_MIN, Length);
  const IP4_HEADER *header = reinterpret_cast<const IP4_HEADER *>(Packet);
  const UINT32 total = Ip4WireTotalLength(*header);
  // With 46 bytes received, a total of 28 gives 28 and passes; a total of 100 gives 46, and the
  // mismatch is refused below as BadTotalLength.
  const UINT32 received = total < Length ? total : Length;  // the rest is link padding
  if (header->Version != IP4_VERSION) return NetCheckFailed(NET_DROP_REASON::BadVersion, IP4_VERSION, header->Version);
  const UINT32 headerLength = Ip4WireHeaderBytes(*header);
  if (headerLength < IP4_HEADER_MIN)
    return NetCheckFailed(NET_DROP_REASON::BadHeaderLength, IP4_HEADER_MIN, headerLength);
  if (headerLength > total) return NetCheckFailed(NET_DROP_REASON::BadHeaderLength, total, headerLength);
  if (total != received) return NetCheckFailed(NET_DROP_REASON::BadTotalLength, Length, total);
  // headerLength <= total <= Length: the whole header is there.
  if (header->Checksum != 0) {
    // Options are summed too, and the stored checksum is included, so a good header gives 0xFFFF.
    const UINT16 sum = InetSumBlock(Packet, headerLength);
    if (sum != 0xFFFF) return NetCheckFailed(NET_DROP_REASON::BadChecksum, 0xFFFF, sum);
  }
  View->Header = header;
  View->HeaderLength = headerLength;
  View->TotalLength = total;
  View->OptionsLength = headerLength - IP4_HEADER_MIN;
  View->Options = View->OptionsLength != 0 ? Packet + IP4_HEADER_MIN : nullptr;
  View->Payload = Packet + headerLength;
  View->PayloadLength = total - headerLength;
  return NetCheckPassed();
}

UINT32 Ip4WireEmit(UINT8 *Buffer, UINT32 Room, const IP4_HEADER &Template, const UINT8 *Options,
                   UINT32 OptionsLength) {
  // HeaderLength counts 4-byte words in 4 bits: 40 option bytes give (20 + 40) / 4 = 15, the
  // largest value that fits.
  if (Buffer == nullptr || OptionsLength > IP4_OPTIONS_MAX || OptionsLength % 4 != 0) return 0;
  if (OptionsLength != 0 && Options == nullptr) return 0;
  const UINT32 headerLength = IP4_HEADER_MIN + OptionsLength;
  if (Room < headerLength) return 0;
  // Work on a copy, since the swap is done in place and Template must stay in host order for the
  // caller.
  IP4_HEADER header = Template;
  header.Version = IP4_VERSION;
  header.HeaderLength = UINT8(headerLength / 4);
  header.Checksum = 0;
  Ip4HeaderSwapOrder(&header);
  CopyMem(Buffer, &header, sizeof(header));
  CopyMem(Buffer + IP4_HEADER_MIN, Options, OptionsLength);
  // The sum is stored as it lies in memory: already in network order.
  reinterpret_cast<IP4_HEADER *>(Buffer)->Checksum = UINT16(~InetSumBlock(Buffer, headerLength));
  return headerLength;
}

NET_CHECK Ip4WireNextOption(const UINT8 *Options, UINT32 Length, UINT32 *Offset, IP4_OPTION_VIEW *Option) {
  const UINT32 at = *Offset;
  if (at >= Length || Options[at] == IP4_OPTION_END) {
    Option->Type = IP4_OPTION_END;
    // Length 1 means an end byte was found, 0 that the list simply ran out; Bytes is null in the
    // second case.
    Option->Length = at < Length ? 1 : 0;
    Option->Bytes = at < Length ? Options + at : nullptr;
    *Offset = Length;
    return NetCheckPassed();
  }
  const UINT32 left = Length - at;
  Option->Type = Options[at];
  Option->Bytes = Options + at;
  if (Option->Type == IP4_OPTION_NOP) {
    Option->Length = 1;
    *Offset = at + 1;
    return NetCheckPassed();
  }
  if (left < 2) return NetCheckFailed(NET_DROP_REASON::BadOption, 2, left);
  const UINT32 length = Options[at + 1];
  // The length includes the type and length bytes. Refusing 0 and 1 also guarantees that a
  // caller's loop moves forward. For the router alert option, 0x94 0x04 0x00 0x00, the offset
  // advances by 4.
  if (length < 2) return NetCheckFailed(NET_DROP_REASON::BadOption, 2, length);
  if (length > left) return NetCheckFailed(NET_DROP_REASON::BadOption, left, length);
  Option->Length = length;
  *Offset = at + length;
  return NetCheckPassed();
}

UINT16 Ip4PseudoHeaderSum(UINT32 Source, UINT32 Destination, UINT8 Protocol, UINT16 Length) {
  struct PSEUDO_HEADER {
    NET_BE32 Source;
    NET_BE32 Destination;
    UINT8 Zero;
    UINT8 Protocol;
    NET_BE16 Length;
  } pseudo;
  static_assert(sizeof(PSEUDO_HEADER) == 12);
  pseudo.Source.Set(Source);
  pseudo.Destination.Set(Destination);
  pseudo.Zero = 0;
  pseudo.Protocol = Protocol;
  pseudo.Length.Set(Length);
  // Returned without complementing, so that it can be added to the sum of the datagram.
  return InetSumBlock(reinterpret_cast<const UINT8 *>(&pseudo), sizeof(pseudo));
}
