// Frames through the simple network protocol: transmit and recycling, receive and
// WaitForPacket, frame sizes, and which frames reach a NIC whatever its filters say.
#include "lib/base/Base.h"
#include "net/wire/ArpWire.h"
#include "net/wire/EthernetWire.h"
#include "net/wire/IcmpWire.h"
#include "net/wire/Ip4Wire.h"
#include "tests/probe/FirmwareProbe.h"
#include "tests/probe/ProbeSnp.h"
#include "tests/probe/ProbeSupport.h"

namespace {

constexpr const CHAR16 *kArea = u"snp";
// 14 + 46 = 60 bytes, the shortest Ethernet frame.
constexpr UINTN kMinimumFrame = ETHER_HEADER_SIZE + ETHER_MIN_PAYLOAD;  // without the frame check sequence
constexpr UINT8 kPeerIp[4] = {192, 0, 2, 1};
constexpr UINT8 kStationIp[4] = {192, 0, 2, 2};
constexpr UINT8 kUnknownIp[4] = {192, 0, 2, 3};
constexpr UINT8 kElsewhereIp[4] = {192, 0, 2, 9};
constexpr UINT8 kElsewhereMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x09};
// How long the probe waits for the peer: polls of 10 ms.
constexpr UINTN kReplyPolls = 100;

UINT32 Ip4(const UINT8 *Bytes) { return ReadBigEndian32(Bytes); }

// Sends Frame, whose payload is filled in, with a header the NIC writes.
EFI_STATUS SendFrame(EFI_SIMPLE_NETWORK_PROTOCOL *Snp, UINT8 *Frame, UINTN Size, const UINT8 *Destination,
                     UINT16 Type) {
  EFI_MAC_ADDRESS to = {};
  CopyMem(to.Addr, Destination, ETHER_ADDRESS_SIZE);
  // Size counts the header too. Success means the frame was accepted, not that it has left: Frame
  // has to stay in place and unchanged until GetStatus hands it back, so callers follow with
  // Recycled.
  return Snp->Transmit(Snp, ETHER_HEADER_SIZE, Size, Frame, nullptr, &to, &Type);
}

// "who has 192.0.2.1, tell 192.0.2.2", broadcast.
EFI_STATUS SendArpRequest(EFI_SIMPLE_NETWORK_PROTOCOL *Snp, UINT8 *Frame) {
  ZeroMem(Frame, kMinimumFrame);
  // The target hardware address is null because it is what the request asks for.
  ARP_IPV4_VIEW request = {ARP_OPERATION_REQUEST, Snp->Mode->CurrentAddress.Addr, kStationIp, nullptr, kPeerIp};
  ArpWireEmit(Frame + ETHER_HEADER_SIZE, kMinimumFrame - ETHER_HEADER_SIZE, ARP_HARDWARE_ETHERNET, ETHER_ADDRESS_SIZE,
              request);
  return SendFrame(Snp, Frame, kMinimumFrame, ETHER_BROADCAST, ETHER_TYPE_ARP);
}

// An echo request to the peer from Source; the peer learnt the probe's MAC from its ARP
// request, so the request goes straight to it.
EFI_STATUS SendEcho(EFI_SIMPLE_NETWORK_PROTOCOL *Snp, UINT8 *Frame, const UINT8 *PeerMac, const UINT8 *Source) {
  // Clearing the frame also clears the padding. The contents take 14 + 20 + 8 + 16 = 58 bytes of
  // the 60; the IPv4 total length of 44 tells the receiver to ignore the last two.
  ZeroMem(Frame, kMinimumFrame);
  constexpr UINT8 kData[16] = {'f', 'i', 'r', 'm', 'w', 'a', 'r', 'e', ' ', 'p', 'r', 'o', 'b', 'e', 0, 0};
  UINT8 *icmp = Frame + ETHER_HEADER_SIZE + IP4_HEADER_MIN;
  // The ICMP message is written before the IPv4 header, which needs its length. The last octet of
  // Source, 3 or 9, makes the two echo requests differ.
  UINT32 icmpLength = IcmpWireEmitEcho(icmp, kMinimumFrame - ETHER_HEADER_SIZE - IP4_HEADER_MIN, ICMP_ECHO_REQUEST, 0,
                                       0x5052, Source[3], kData, sizeof(kData));
  IP4_HEADER header = {};
  header.TotalLength = UINT16(IP4_HEADER_MIN + icmpLength);
  header.TimeToLive = 64;
  header.Protocol = IP4_PROTOCOL_ICMP;
  header.SourceAddress = Ip4(Source);
  header.DestinationAddress = Ip4(kPeerIp);
  Ip4WireEmit(Frame + ETHER_HEADER_SIZE, IP4_HEADER_MIN, header, nullptr, 0);
  return SendFrame(Snp, Frame, kMinimumFrame, PeerMac, ETHER_TYPE_IPV4);
}

// What a received frame is, as far as the probe cares.
enum class FRAME_KIND { Other, ArpReply, ArpRequestForUnknown, EchoReplyElsewhere };

// Frames that fail to parse, or that come from other traffic on the link, become Other, which
// ReceiveKind skips. ARP counts only when its sender is the peer's IP address.
FRAME_KIND KindOf(const UINT8 *Frame, UINTN Size) {
  ETHER_FRAME_VIEW ether;
  if (!EtherWireParse(Frame, UINT32(Size), ETHER_ADDRESS_SIZE, &ether).Passed()) return FRAME_KIND::Other;
  if (ether.Type == ETHER_TYPE_ARP) {
    ARP_IPV4_VIEW arp;
    if (!ArpWireParse(ether.Payload, ether.PayloadLength, ARP_HARDWARE_ETHERNET, ETHER_ADDRESS_SIZE, &arp).Passed() ||
        CompareMem(arp.SenderIp, kPeerIp, 4) != 0)
      return FRAME_KIND::Other;
    if (arp.Operation == ARP_OPERATION_REPLY) return FRAME_KIND::ArpReply;
    if (CompareMem(arp.TargetIp, kUnknownIp, 4) == 0) return FRAME_KIND::ArpRequestForUnknown;
    return FRAME_KIND::Other;
  }
  IP4_WIRE_VIEW ip;
  // The length test has to precede the read of Payload[0] below, since an IPv4 packet may carry no
  // payload at all.
  if (ether.Type != ETHER_TYPE_IPV4 || !Ip4WireParse(ether.Payload, ether.PayloadLength, &ip).Passed() ||
      ip.Header->Protocol != IP4_PROTOCOL_ICMP || ip.PayloadLength < ICMP_MESSAGE_HEADER_SIZE)
    return FRAME_KIND::Other;
  // The Ethernet destination is checked as well as the IP address: only a frame addressed to the
  // other station's MAC shows that the NIC passed on unicast not meant for it.
  if (ip.Payload[0] == ICMP_ECHO_REPLY && Ip4WireDestination(*ip.Header) == Ip4(kElsewhereIp) &&
      CompareMem(ether.Destination, kElsewhereMac, ETHER_ADDRESS_SIZE) == 0)
    return FRAME_KIND::EchoReplyElsewhere;
  return FRAME_KIND::Other;
}

// Receives until a frame of Kind comes (others are skipped) or the polls run out.
EFI_STATUS ReceiveKind(EFI_SIMPLE_NETWORK_PROTOCOL *Snp, FRAME_KIND Kind, UINT8 *Buffer, UINTN Capacity,
                       UINTN *HeaderSize, EFI_MAC_ADDRESS *Source, EFI_MAC_ADDRESS *Destination, UINT16 *Protocol) {
  // Only an empty queue costs 10 ms, so a silent link gives up after about a second. A skipped
  // frame uses up one of the 100 polls without any wait, and an error other than EFI_NOT_READY
  // ends the loop at once.
  for (UINTN poll = 0; poll < kReplyPolls; ++poll) {
    // Set again on each round because Receive overwrites it with the length of the frame.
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
  // These polls are 1 ms apart, so the limit is about 100 ms. Whatever buffer comes back is
  // returned; comparing it with the one sent is left to the caller.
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
  // Preset to a non-null pointer, so that "null" is printed only if GetStatus stores null itself
  // when it has no buffer to return.
  recycled = request;
  UINT32 interrupts = 0;
  EFI_STATUS status = Snp->GetStatus(Snp, &interrupts, &recycled);
  ProbeLine(kArea, u"GetStatus once more: %r, buffer %s", status, recycled == nullptr ? u"null" : u"returned again");

  UINT8 frame[1600];
  UINTN headerSize = 0;
  EFI_MAC_ADDRESS source = {}, destination = {};
  UINT16 protocol = 0;
  status = ReceiveKind(Snp, FRAME_KIND::ArpReply, frame, sizeof(frame), &headerSize, &source, &destination, &protocol);
  // WhatArrives sends its echo requests to this address.
  CopyMem(PeerMac, source.Addr, 6);
  ProbeLine(kArea, u"the peer's ARP reply: %r, header size %lu, protocol 0x%04x, to our current address: %s", status,
            UINT64(headerSize), protocol,
            CompareMem(destination.Addr, Snp->Mode->CurrentAddress.Addr, 6) == 0 ? u"yes" : u"no");

  // Once more, waiting on WaitForPacket, then reading the reply into too small a buffer.
  EFI_STATUS idle = gBS->CheckEvent(Snp->WaitForPacket);
  // The event was checked before this request went out, so the idle status describes a NIC with no
  // reply due.
  SendArpRequest(Snp, request);
  Recycled(Snp);
  EFI_EVENT timeout = nullptr;
  gBS->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timeout);
  // 2000 * 10000 units of 100 ns make 2 seconds, which keeps the wait below from hanging if no
  // reply comes.
  gBS->SetTimer(timeout, TimerRelative, 2000 * PROBE_MS);
  EFI_EVENT both[2] = {Snp->WaitForPacket, timeout};
  // Neither valid index, so 99 in the output means WaitForEvent did not set it; 0 is the packet
  // and 1 the timeout.
  UINTN index = 99;
  EFI_STATUS waited = gBS->WaitForEvent(2, both, &index);
  gBS->CloseEvent(timeout);
  ProbeLine(kArea, u"WaitForPacket with nothing received: %r; WaitForEvent for the second reply: %r, index %lu", idle,
            waited, UINT64(index));

  // An ARP frame has at least 14 + 28 = 42 bytes, so 10 cannot hold it, and the driver should
  // report the size it needs.
  UINTN small = 10;
  status = Snp->Receive(Snp, nullptr, &small, frame, nullptr, nullptr, nullptr);
  ProbeLine(kArea, u"Receive into 10 bytes: %r, size then 42 or more: %s", status, small >= 42 ? u"yes" : u"no");
  // Success here shows that the refused Receive left the reply in the queue; no third request is
  // sent.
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
  // The filters ask for unicast and broadcast only, so a timeout here means that the NIC dropped
  // the frame for the other station, and success that it let it through.
  sent = SendEcho(Snp, request, PeerMac, kElsewhereIp);
  Recycled(Snp);
  status = ReceiveKind(Snp, FRAME_KIND::EchoReplyElsewhere, frame, sizeof(frame), nullptr, nullptr, nullptr, nullptr);
  ProbeLine(kArea, u"an echo request from 192.0.2.9 (%r) brings the peer's reply to 020000000009: %r", sent, status);
}

// The largest frame Transmit takes, against the largest the mode data promises.
VOID FrameSizes(EFI_SIMPLE_NETWORK_PROTOCOL *Snp) {
  // Static storage keeps the bytes in place even if a buffer has not been handed back when the
  // function returns.
  static UINT8 frame[ETHER_HEADER_SIZE + 1600];
  ZeroMem(frame, sizeof(frame));
  const UINT16 unused = 0x88B5;  // IEEE local experimental: nobody answers it
  auto send = [&](UINTN Size) {
    EFI_STATUS status = SendFrame(Snp, frame, Size, ETHER_BROADCAST, unused);
    // A refused frame is never handed back, so waiting for it would only use up all the polls. An
    // accepted one is awaited because the next size reuses the same buffer.
    if (!EFI_ERROR(status)) Recycled(Snp);
    return status;
  };
  EFI_STATUS full = send(ETHER_HEADER_SIZE + ETHER_MTU);
  EFI_STATUS over = send(ETHER_HEADER_SIZE + ETHER_MTU + 1);
  UINTN promised = Snp->Mode->MaxPacketSize;
  // The buffer has room for 1600 bytes after the header. If the mode data promises more, nothing
  // is sent and EFI_ABORTED stands for "not tried".
  EFI_STATUS atMax = promised <= 1600 ? send(ETHER_HEADER_SIZE + promised) : EFI_ABORTED;
  // Shorter than the 14-byte header the driver is asked to write.
  EFI_STATUS tiny = send(10);
  ProbeLine(kArea, u"Transmit of 1500 bytes after the header: %r; of 1501: %r; of MaxPacketSize: %r; of 10 bytes: %r",
            full, over, atMax, tiny);
}

}  // namespace

// ArpExchange has to run first: it obtains the peer's MAC for WhatArrives and makes the probe's
// own MAC known to the peer.
VOID ProbeSnpTraffic(EFI_SIMPLE_NETWORK_PROTOCOL *Snp) {
  UINT8 peerMac[6] = {};
  ArpExchange(Snp, peerMac);
  WhatArrives(Snp, peerMac);
  FrameSizes(Snp);
}
