// ICMP for the service core: echo replies, redirects, and delivery to the instances.
#include "net/ip4/Ip4Icmp.h"

#include "net/ip4/Ip4Cast.h"
#include "net/ip4/Ip4Input.h"
#include "net/ip4/Ip4Link.h"
#include "net/ip4/Ip4Output.h"
#include "net/lib/NetAddress.h"
#include "net/lib/NetChecksum.h"
#include "net/wire/IcmpWire.h"

namespace {

constexpr const CHAR8 *kLayer = "ICMP";

constexpr IP4_ICMP_CLASS kClasses[ICMP_TYPE_MAX + 1] = {
    IcmpClassQuery,    // 0 echo reply
    IcmpClassInvalid,  // 1
    IcmpClassInvalid,  // 2
    IcmpClassError,    // 3 destination unreachable
    IcmpClassError,    // 4 source quench
    IcmpClassError,    // 5 redirect
    IcmpClassInvalid,  // 6
    IcmpClassInvalid,  // 7
    IcmpClassQuery,    // 8 echo request
    IcmpClassInvalid,  // 9
    IcmpClassInvalid,  // 10
    IcmpClassError,    // 11 time exceeded
    IcmpClassError,    // 12 parameter problem
    IcmpClassQuery,    // 13 timestamp
    IcmpClassInvalid,  // 14 timestamp reply: not delivered
    IcmpClassQuery,    // 15 information request
    IcmpClassQuery,    // 16 information reply
};

// The quoted datagram's header in an error message: its addresses, host order.
struct QUOTED_HEADER {
  UINT32 Source;
  UINT32 Destination;
};

EFI_STATUS Drop(IP4_SERVICE_DATA *IpSb, NET_BUFFER *Packet, const NET_CHECK &Check) {
  NetDropRecord(&IpSb->Drops, kLayer, Check);
  PktBufRelease(Packet);
  return EFI_INVALID_PARAMETER;
}

UINT32 Read32At(const NET_BUFFER *Packet, UINT32 Offset) {
  UINT8 bytes[4] = {};
  PktBufCopyOut(Packet, Offset, sizeof(bytes), bytes);
  return ReadBigEndian32(bytes);
}

// A reply to Source would reach nobody in particular, or everybody: RFC 1122 section
// 3.2.1.3 has such sources discarded, so spoofed requests cannot make us flood a segment.
bool ReplyableSource(IP4_SERVICE_DATA *IpSb, UINT32 Source) {
  if (Source == 0 || Source == IP4_LIMITED_BROADCAST || AddressClass(Source) > IP4_ADDR_CLASSC) return false;
  for (IP4_LINK_IF *interface : IP4_INTERFACES(IpSb)) {
    if (interface->Configured && Ip4IsBroadcastCast(Ip4AddressCastOnInterface(Source, interface))) return false;
  }
  return true;
}

EFI_STATUS AnswerEcho(IP4_SERVICE_DATA *IpSb, IP4_HEADER *Header, NET_BUFFER *Packet) {
  if (!ReplyableSource(IpSb, Header->SourceAddress))
    return Drop(IpSb, Packet, NetCheckFailed(NET_DROP_REASON::BadSource, 0, Header->SourceAddress));
  NET_BUFFER *reply = PktBufDeepCopy(Packet, nullptr, IP4_MAX_HEADROOM);
  if (reply == nullptr) return Drop(IpSb, Packet, NetCheckFailed(NET_DROP_REASON::NoMemory, 0, Packet->TotalSize));

  // One block: the whole message lies in one piece. Code and data stay as they came.
  UINT8 *message = PktBufByteAt(reply, 0, nullptr);
  message[0] = ICMP_ECHO_REPLY;
  IcmpWireSetChecksum(message, reply->TotalSize);

  IP4_HEADER head = {};
  head.TimeToLive = 64;
  head.Protocol = IP4_PROTOCOL_ICMP;
  head.DestinationAddress = Header->SourceAddress;
  // Header lies in the request's storage.
  PktBufRelease(Packet);
  const EFI_STATUS status =
      Ip4SendDatagram(IpSb, nullptr, reply, &head, nullptr, 0, 0, Ip4LinkDropSentPacket, nullptr);
  if (EFI_ERROR(status)) {
    NetDropRecord(&IpSb->Drops, kLayer, NetCheckFailed(NET_DROP_REASON::EchoNotAnswered, 0, UINT32(status)));
    PktBufRelease(reply);
  }
  return status;
}

// RFC 1122 section 3.2.2.2: a redirect is taken only from the router the redirected
// datagram went through, and only to a gateway on the same subnet.
EFI_STATUS ApplyRedirect(IP4_SERVICE_DATA *IpSb, IP4_HEADER *Header, NET_BUFFER *Packet) {
  const QUOTED_HEADER quoted = {Read32At(Packet, ICMP_QUOTED_SOURCE_OFFSET),
                                Read32At(Packet, ICMP_QUOTED_DESTINATION_OFFSET)};
  const UINT32 gateway = Read32At(Packet, ICMP_REDIRECT_GATEWAY_OFFSET);
  IP4_LINK_IF *interface = Ip4FindInterfaceByAddress(IpSb, quoted.Source);
  if (interface == nullptr)
    return Drop(IpSb, Packet, NetCheckFailed(NET_DROP_REASON::BadRedirect, 0, quoted.Source));
  if (((gateway ^ interface->LocalAddress) & interface->Netmask) != 0)
    return Drop(IpSb, Packet, NetCheckFailed(NET_DROP_REASON::BadRedirect, interface->LocalAddress, gateway));

  UINTN applied = 0;
  for (IP4_INSTANCE_DATA *instance : IP4_BOUND_INSTANCES(interface)) {
    if (instance->RouteSet == nullptr) continue;
    IP4_ROUTE_CACHE_ITEM *cached = Ip4RouteCacheFind(instance->RouteSet, quoted.Destination, quoted.Source);
    if (cached == nullptr) continue;
    if (cached->Gateway == Header->SourceAddress) {
      cached->Gateway = gateway;
      ++applied;
    }
    Ip4RouteCacheItemRelease(cached);
  }
  if (applied == 0)
    return Drop(IpSb, Packet, NetCheckFailed(NET_DROP_REASON::StaleRedirect, quoted.Destination, Header->SourceAddress));
  PktBufRelease(Packet);
  return EFI_SUCCESS;
}

EFI_STATUS ErrorReceived(IP4_SERVICE_DATA *IpSb, IP4_HEADER *Header, NET_BUFFER *Packet, UINT8 Type) {
  // An error quotes the header of the datagram it is about: the instances read its protocol.
  if (Packet->TotalSize < ICMP_ERROR_MIN)
    return Drop(IpSb, Packet, NetCheckFailed(NET_DROP_REASON::Truncated, ICMP_ERROR_MIN, Packet->TotalSize));
  if (Type == ICMP_REDIRECT) return ApplyRedirect(IpSb, Header, Packet);
  Ip4RxInfoOf(Packet)->Status = EFI_ICMP_ERROR;
  return Ip4DispatchToInstances(IpSb, Header, Packet, nullptr, 0);
}

EFI_STATUS QueryReceived(IP4_SERVICE_DATA *IpSb, IP4_HEADER *Header, NET_BUFFER *Packet, UINT8 Type) {
  if (Packet->TotalSize < ICMP_MESSAGE_HEADER_SIZE)
    return Drop(IpSb, Packet, NetCheckFailed(NET_DROP_REASON::Truncated, ICMP_MESSAGE_HEADER_SIZE, Packet->TotalSize));
  if (Type == ICMP_ECHO_REQUEST) return AnswerEcho(IpSb, Header, Packet);
  return Ip4DispatchToInstances(IpSb, Header, Packet, nullptr, 0);
}

}  // namespace

const EFI_IP4_ICMP_TYPE Ip4IcmpSupportedTypes[IP4_ICMP_SUPPORTED_TYPE_COUNT] = {
    {ICMP_ECHO_REPLY, 0},
    {ICMP_DESTINATION_UNREACHABLE, 0},  {ICMP_DESTINATION_UNREACHABLE, 1},  {ICMP_DESTINATION_UNREACHABLE, 2},
    {ICMP_DESTINATION_UNREACHABLE, 3},  {ICMP_DESTINATION_UNREACHABLE, 4},  {ICMP_DESTINATION_UNREACHABLE, 5},
    {ICMP_DESTINATION_UNREACHABLE, 6},  {ICMP_DESTINATION_UNREACHABLE, 7},  {ICMP_DESTINATION_UNREACHABLE, 8},
    {ICMP_DESTINATION_UNREACHABLE, 9},  {ICMP_DESTINATION_UNREACHABLE, 10}, {ICMP_DESTINATION_UNREACHABLE, 11},
    {ICMP_DESTINATION_UNREACHABLE, 12},
    {ICMP_SOURCE_QUENCH, 0},
    {ICMP_REDIRECT, 0},                 {ICMP_REDIRECT, 1},                 {ICMP_REDIRECT, 2},
    {ICMP_REDIRECT, 3},
    {ICMP_ECHO_REQUEST, 0},
    {ICMP_TIME_EXCEEDED, 0},            {ICMP_TIME_EXCEEDED, 1},
    {ICMP_PARAMETER_PROBLEM, 0},
};

IP4_ICMP_CLASS Ip4IcmpClassOf(UINT8 Type) { return Type <= ICMP_TYPE_MAX ? kClasses[Type] : IcmpClassInvalid; }

EFI_STATUS Ip4IcmpReceive(IP4_SERVICE_DATA *IpSb, IP4_HEADER *Header, NET_BUFFER *Packet) {
  UINT8 head[ICMP_MESSAGE_HEADER_SIZE] = {};
  PktBufCopyOut(Packet, 0, sizeof(head), head);
  ICMP_WIRE_VIEW view;
  const NET_CHECK check = IcmpWireParse(head, Packet->TotalSize, PktBufInetSum(Packet), &view);
  if (!check.Passed()) return Drop(IpSb, Packet, check);
  switch (Ip4IcmpClassOf(view.Type)) {
    case IcmpClassError: return ErrorReceived(IpSb, Header, Packet, view.Type);
    case IcmpClassQuery: return QueryReceived(IpSb, Header, Packet, view.Type);
    default: return Drop(IpSb, Packet, NetCheckFailed(NET_DROP_REASON::UnknownType, ICMP_TYPE_MAX, view.Type));
  }
}
