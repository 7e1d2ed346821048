// ICMP for the service core. INCOMPLETE: see Ip4Icmp.h.
#include "net/ip4/Ip4Icmp.h"

#include "net/ip4/Ip4Input.h"
#include "net/lib/NetChecksum.h"
#include "net/wire/IcmpWire.h"

namespace {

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
    IcmpClassQuery,    // 14 timestamp reply
    IcmpClassQuery,    // 15 information request
    IcmpClassQuery,    // 16 information reply
};

}  // namespace

IP4_ICMP_CLASS Ip4IcmpClassOf(UINT8 Type) { return Type <= ICMP_TYPE_MAX ? kClasses[Type] : IcmpClassInvalid; }

EFI_STATUS Ip4IcmpHandle(IP4_SERVICE_DATA *IpSb, IP4_HEADER *Header, NET_BUFFER *Packet) {
  UINT8 head[ICMP_ERROR_MIN] = {};
  PktBufCopyOut(Packet, 0, sizeof(head), head);
  ICMP_WIRE_VIEW view;
  NET_CHECK check = IcmpWireParse(head, Packet->TotalSize, PktBufInetSum(Packet), &view);
  // An error quotes the header of the datagram it is about: the instances read its protocol.
  if (check.Passed() && Ip4IcmpClassOf(view.Type) == IcmpClassError && Packet->TotalSize < ICMP_ERROR_MIN)
    check = NetCheckFailed(NET_DROP_REASON::Truncated, ICMP_ERROR_MIN, Packet->TotalSize);
  if (check.Passed() && Ip4IcmpClassOf(view.Type) == IcmpClassInvalid)
    check = NetCheckFailed(NET_DROP_REASON::BadOperation, ICMP_TYPE_MAX, view.Type);
  if (!check.Passed()) {
    NetDropRecord(&IpSb->Drops, "ICMP", check);
    PktBufRelease(Packet);
    return EFI_INVALID_PARAMETER;
  }
  if (Ip4IcmpClassOf(view.Type) == IcmpClassError) Ip4RxInfoOf(Packet)->Status = EFI_ICMP_ERROR;
  return Ip4DispatchToInstances(IpSb, Header, Packet, nullptr, 0);
}
