// Frames through the simple network protocol: transmit and recycling, receive and
// WaitForPacket, frame sizes, and which frames reach a NIC whatever its filters say.
#include "lib/base/Base.h"
#include "tests/probe/FirmwareProbe.h"
#include "tests/probe/ProbeSnp.h"
#include "tests/probe/ProbeSupport.h"

namespace {

constexpr const CHAR16 *kArea = u"snp";
constexpr UINT16 kEtherTypeIpv4 = 0x0800;
constexpr UINT16 kEtherTypeArp = 0x0806;
constexpr UINTN kHeaderSize = 14;
constexpr UINTN kMinimumFrame = 60;  // without the frame check sequence
constexpr UINT8 kPeerIp[4] = {192, 0, 2, 1};
constexpr UINT8 kStationIp[4] = {192, 0, 2, 2};
constexpr UINT8 kUnknownIp[4] = {192, 0, 2, 3};
constexpr UINT8 kElsewhereIp[4] = {192, 0, 2, 9};
constexpr UINT8 kElsewhereMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x09};
// How long the probe waits for the peer: polls of 10 ms.
constexpr UINTN kReplyPolls = 100;

#pragma pack(push, 1)
struct PROBE_ARP {
  UINT16 HardwareType;  // network order, as every multi-byte field here
  UINT16 ProtocolType;
  UINT8 HardwareLength;
  UINT8 ProtocolLength;
  UINT16 Operation;
  UINT8 SenderMac[6];
  UINT8 SenderIp[4];
  UINT8 TargetMac[6];
  UINT8 TargetIp[4];
};
struct PROBE_ECHO {
  UINT8 VersionAndLength;
  UINT8 TypeOfService;
  UINT16 TotalLength;
  UINT16 Identification;
  UINT16 Fragment;
  UINT8 TimeToLive;
  UINT8 Protocol;
  UINT16 HeaderChecksum;
  UINT8 Source[4];
  UINT8 Destination[4];
  UINT8 IcmpType;
  UINT8 IcmpCode;
  UINT16 IcmpChecksum;
  UINT16 EchoIdentifier;
  UINT16 EchoSequence;
  UINT8 Data[16];
};
#pragma pack(pop)
static_assert(sizeof(PROBE_ARP) == 28);
static_assert(sizeof(PROBE_ECHO) == 44);

// The Internet checksum (RFC 1071) of Length bytes (an even number).
UINT16 Checksum(const VOID *Data, UINTN Length) {
  const auto *bytes = static_cast<const UINT8 *>(Data);
  UINT32 sum = 0;
  for (UINTN i = 0; i + 1 < Length; i += 2) sum += UINT32(bytes[i] << 8 | bytes[i + 1]);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return HostToNet16(UINT16(~sum));
}

EFI_STATUS SendFrame(EFI_SIMPLE_NETWORK_PROTOCOL *Snp, UINT8 *Frame, UINTN Size, const UINT8 *Destination,
                     UINT16 Type) {
  EFI_MAC_ADDRESS to = {};
  CopyMem(to.Addr, Destination, 6);
  return Snp->Transmit(Snp, kHeaderSize, Size, Frame, nullptr, &to, &Type);
}

// "who has 192.0.2.1, tell 192.0.2.2", broadcast.
EFI_STATUS SendArpRequest(EFI_SIMPLE_NETWORK_PROTOCOL *Snp, UINT8 *Frame) {
  ZeroMem(Frame, kMinimumFrame);
  auto *arp = reinterpret_cast<PROBE_ARP *>(Frame + kHeaderSize);
  arp->HardwareType = HostToNet16(1);
  arp->ProtocolType = HostToNet16(kEtherTypeIpv4);
  arp->HardwareLength = 6;
  arp->ProtocolLength = 4;
  arp->Operation = HostToNet16(1);
  CopyMem(arp->SenderMac, Snp->Mode->CurrentAddress.Addr, 6);
  CopyMem(arp->SenderIp, kStationIp, 4);
  CopyMem(arp->TargetIp, kPeerIp, 4);
  const UINT8 broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  return SendFrame(Snp, Frame, kMinimumFrame, broadcast, kEtherTypeArp);
}

// An echo request to the peer from Source; the peer learnt the probe's MAC from its ARP
// request, so the request goes straight to it.
EFI_STATUS SendEcho(EFI_SIMPLE_NETWORK_PROTOCOL *Snp, UINT8 *Frame, const UINT8 *PeerMac, const UINT8 *Source) {
  ZeroMem(Frame, kMinimumFrame);
  auto *echo = reinterpret_cast<PROBE_ECHO *>(Frame + kHeaderSize);
  echo->VersionAndLength = 0x45;
  echo->TotalLength = HostToNet16(sizeof(PROBE_ECHO));
  echo->TimeToLive = 64;
  echo->Protocol = 1;
  CopyMem(echo->Source, Source, 4);
  CopyMem(echo->Destination, kPeerIp, 4);
  echo->HeaderChecksum = Checksum(echo, 20);
  echo->IcmpType = 8;
  echo->EchoIdentifier = HostToNet16(0x5052);
  echo->EchoSequence = HostToNet16(Source[3]);
  SetMem(echo->Data, sizeof(echo->Data), 0x50);
  echo->IcmpChecksum = Checksum(&echo->IcmpType, sizeof(PROBE_ECHO) - 20);
  return SendFrame(Snp, Frame, kMinimumFrame, PeerMac, kEtherTypeIpv4);
}

// What a received frame is, as far as the probe cares.
enum class FRAME_KIND { Other, ArpReply, ArpRequestForUnknown, EchoReplyElsewhere };

FRAME_KIND KindOf(const UINT8 *Frame, UINTN Size) {
  if (Size < kHeaderSize) return FRAME_KIND::Other;
  UINT16 type = ReadBigEndian16(Frame + 12);
  if (type == kEtherTypeArp && Size >= kHeaderSize + sizeof(PROBE_ARP)) {
    const auto *arp = reinterpret_cast<const PROBE_ARP *>(Frame + kHeaderSize);
    if (CompareMem(arp->SenderIp, kPeerIp, 4) != 0) return FRAME_KIND::Other;
    if (NetToHost16(arp->Operation) == 2) return FRAME_KIND::ArpReply;
    if (NetToHost16(arp->Operation) == 1 && CompareMem(arp->TargetIp, kUnknownIp, 4) == 0)
      return FRAME_KIND::ArpRequestForUnknown;
  }
  if (type == kEtherTypeIpv4 && Size >= kHeaderSize + 28) {
    const auto *echo = reinterpret_cast<const PROBE_ECHO *>(Frame + kHeaderSize);
    if (echo->Protocol == 1 && echo->IcmpType == 0 && CompareMem(echo->Destination, kElsewhereIp, 4) == 0 &&
        CompareMem(Frame, kElsewhereMac, 6) == 0)
      return FRAME_KIND::EchoReplyElsewhere;
  }
  return FRAME_KIND::Other;
}

// Receives until a frame of Kind comes (others are skipped) or the polls run out.
EFI_STATUS ReceiveKind(EFI_SIMPLE_NETWORK_PROTOCOL *Snp, FRAME_KIND Kind, UINT8 *Buffer, UINTN Capacity,
                       UINTN *HeaderSize, EFI_MAC_ADDRESS *Source, EFI_MAC_ADDRESS *Destination, UINT16 *Protocol) {
  for (UINTN poll = 0; poll < kReplyPolls; ++poll) {
    UINTN size = Capacity;
    EFI_STATUS status = Snp->Receive(Snp, HeaderSize, &size, Buffer, Source, Destination, Protocol);
    if (status == EFI_SUCCESS && KindOf(Buffer, size) == Kind) return EFI_SUCCESS;
    if (status == EFI_NOT_READY)
      ProbeStallMs(10);
    else if (status != EFI_SUCCESS)
      return status;
  }
  return EFI_TIMEOUT;
}

// Polls GetStatus until it hands a transmit buffer back; null when none comes.
VOID *Recycled(EFI_SIMPLE_NETWORK_PROTOCOL *Snp) {
  for (UINTN poll = 0; poll < kReplyPolls; ++poll) {
    VOID *buffer = nullptr;
    if (EFI_ERROR(Snp->GetStatus(Snp, nullptr, &buffer))) return nullptr;
    if (buffer != nullptr) return buffer;
    ProbeStallMs(1);
  }
  return nullptr;
}

VOID ArpExchange(EFI_SIMPLE_NETWORK_PROTOCOL *Snp, UINT8 *PeerMac) {
  UINT8 request[kMinimumFrame];
  EFI_STATUS sent = SendArpRequest(Snp, request);
  VOID *recycled = Recycled(Snp);
  ProbeLine(kArea, u"Transmit of an ARP request: %r; GetStatus hands the buffer back: %s", sent,
            recycled == request ? u"yes" : recycled == nullptr ? u"no" : u"another pointer");
  recycled = request;
  UINT32 interrupts = 0;
  EFI_STATUS status = Snp->GetStatus(Snp, &interrupts, &recycled);
  ProbeLine(kArea, u"GetStatus once more: %r, buffer %s", status, recycled == nullptr ? u"null" : u"returned again");

  UINT8 frame[1600];
  UINTN headerSize = 0;
  EFI_MAC_ADDRESS source = {}, destination = {};
  UINT16 protocol = 0;
  status = ReceiveKind(Snp, FRAME_KIND::ArpReply, frame, sizeof(frame), &headerSize, &source, &destination, &protocol);
  CopyMem(PeerMac, source.Addr, 6);
  ProbeLine(kArea, u"the peer's ARP reply: %r, header size %lu, protocol 0x%04x, to our current address: %s", status,
            UINT64(headerSize), protocol,
            CompareMem(destination.Addr, Snp->Mode->CurrentAddress.Addr, 6) == 0 ? u"yes" : u"no");

  // Once more, waiting on WaitForPacket, then reading the reply into too small a buffer.
  EFI_STATUS idle = gBS->CheckEvent(Snp->WaitForPacket);
  SendArpRequest(Snp, request);
  Recycled(Snp);
  EFI_EVENT timeout = nullptr;
  gBS->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timeout);
  gBS->SetTimer(timeout, TimerRelative, 2000 * PROBE_MS);
  EFI_EVENT both[2] = {Snp->WaitForPacket, timeout};
  UINTN index = 99;
  EFI_STATUS waited = gBS->WaitForEvent(2, both, &index);
  gBS->CloseEvent(timeout);
  ProbeLine(kArea, u"WaitForPacket with nothing received: %r; WaitForEvent for the second reply: %r, index %lu", idle,
            waited, UINT64(index));

  UINTN small = 10;
  status = Snp->Receive(Snp, nullptr, &small, frame, nullptr, nullptr, nullptr);
  ProbeLine(kArea, u"Receive into 10 bytes: %r, size then 42 or more: %s", status, small >= 42 ? u"yes" : u"no");
  status = ReceiveKind(Snp, FRAME_KIND::ArpReply, frame, sizeof(frame), nullptr, nullptr, nullptr, nullptr);
  ProbeLine(kArea, u"then Receive into enough: %r", status);
}

// Frames the peer sends to the broadcast address and to another station's address.
VOID WhatArrives(EFI_SIMPLE_NETWORK_PROTOCOL *Snp, const UINT8 *PeerMac) {
  UINT8 request[kMinimumFrame];
  UINT8 frame[1600];
  EFI_STATUS sent = SendEcho(Snp, request, PeerMac, kUnknownIp);
  Recycled(Snp);
  EFI_STATUS status =
      ReceiveKind(Snp, FRAME_KIND::ArpRequestForUnknown, frame, sizeof(frame), nullptr, nullptr, nullptr, nullptr);
  ProbeLine(kArea, u"with filter setting 0x%x: an echo request from 192.0.2.3 (%r) brings the peer's broadcast: %r",
            Snp->Mode->ReceiveFilterSetting, sent, status);
  sent = SendEcho(Snp, request, PeerMac, kElsewhereIp);
  Recycled(Snp);
  status = ReceiveKind(Snp, FRAME_KIND::EchoReplyElsewhere, frame, sizeof(frame), nullptr, nullptr, nullptr, nullptr);
  ProbeLine(kArea, u"an echo request from 192.0.2.9 (%r) brings the peer's reply to 020000000009: %r", sent, status);
}

// The largest frame Transmit takes, against the largest the mode data promises.
VOID FrameSizes(EFI_SIMPLE_NETWORK_PROTOCOL *Snp) {
  static UINT8 frame[kHeaderSize + 1600];
  ZeroMem(frame, sizeof(frame));
  const UINT8 broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const UINT16 unused = 0x88B5;  // IEEE local experimental: nobody answers it
  EFI_STATUS full = SendFrame(Snp, frame, kHeaderSize + 1500, broadcast, unused);
  if (!EFI_ERROR(full)) Recycled(Snp);
  EFI_STATUS over = SendFrame(Snp, frame, kHeaderSize + 1501, broadcast, unused);
  if (!EFI_ERROR(over)) Recycled(Snp);
  UINTN promised = Snp->Mode->MaxPacketSize;
  EFI_STATUS atMax = promised <= 1600 ? SendFrame(Snp, frame, kHeaderSize + promised, broadcast, unused) : EFI_ABORTED;
  if (!EFI_ERROR(atMax)) Recycled(Snp);
  EFI_STATUS tiny = SendFrame(Snp, frame, 10, broadcast, unused);
  if (!EFI_ERROR(tiny)) Recycled(Snp);
  ProbeLine(kArea, u"Transmit of 1500 bytes after the header: %r; of 1501: %r; of MaxPacketSize: %r; of 10 bytes: %r",
            full, over, atMax, tiny);
}

}  // namespace

VOID ProbeSnpTraffic(EFI_SIMPLE_NETWORK_PROTOCOL *Snp) {
  UINT8 peerMac[6] = {};
  ArpExchange(Snp, peerMac);
  WhatArrives(Snp, peerMac);
  FrameSizes(Snp);
}
