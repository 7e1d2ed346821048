// ARP packets (RFC 826) that map IPv4 addresses to hardware addresses: the 8-byte fixed
// header, then the sender's and the target's hardware and protocol addresses, whose sizes
// the header gives.
#pragma once

#include <uefi/Types.h>

#include "net/lib/NetDrop.h"
#include "net/wire/EthernetWire.h"
#include "net/wire/WireField.h"

inline constexpr UINT16 ARP_HARDWARE_ETHERNET = 1;
inline constexpr UINT16 ARP_PROTOCOL_IPV4 = ETHER_TYPE_IPV4;
inline constexpr UINT8 ARP_IPV4_ADDRESS_SIZE = 4;
inline constexpr UINT16 ARP_OPERATION_REQUEST = 1;
inline constexpr UINT16 ARP_OPERATION_REPLY = 2;
inline constexpr UINT32 ARP_HEADER_SIZE = 8;
// The longest hardware address a packet of ours carries: an EFI_MAC_ADDRESS.
inline constexpr UINT32 ARP_HARDWARE_ADDRESS_MAX = 32;

struct ARP_HEADER {
  NET_BE16 HardwareType;
  NET_BE16 ProtocolType;
  UINT8 HardwareLength;
  UINT8 ProtocolLength;
  NET_BE16 Operation;
};
static_assert(sizeof(ARP_HEADER) == ARP_HEADER_SIZE);
static_assert(offsetof(ARP_HEADER, HardwareLength) == 4 && offsetof(ARP_HEADER, Operation) == 6);

// The size of an IPv4 ARP packet with HardwareLength-byte hardware addresses.
constexpr UINT32 ArpIpv4PacketSize(UINT32 HardwareLength) {
  return ARP_HEADER_SIZE + 2 * (HardwareLength + ARP_IPV4_ADDRESS_SIZE);
}
inline constexpr UINT32 ARP_IPV4_PACKET_MAX = ArpIpv4PacketSize(ARP_HARDWARE_ADDRESS_MAX);

// One IPv4 ARP packet: its operation and its four addresses. A parse points them into the
// packet; for an emit they are the caller's, and a null TargetHw stands for zeros (what a
// request carries).
struct ARP_IPV4_VIEW {
  UINT16 Operation;
  const UINT8 *SenderHw;
  const UINT8 *SenderIp;
  const UINT8 *TargetHw;
  const UINT8 *TargetIp;
};

// Reads a Length-byte ARP packet for IPv4 over hardware of HardwareType with
// HardwareLength-byte addresses. The checks, in this order: Truncated (no fixed header),
// BadHardwareType, BadProtocolType, BadHardwareLength, BadProtocolLength, Truncated (the
// addresses do not fit), BadOperation (neither request nor reply). Bytes past the packet
// (link padding) are ignored.
NET_CHECK ArpWireParse(const UINT8 *Packet, UINT32 Length, UINT16 HardwareType, UINT8 HardwareLength,
                       ARP_IPV4_VIEW *View);

// Writes the packet at Buffer; returns its size, or 0 (nothing written) when Room is too small
// or HardwareLength is above ARP_HARDWARE_ADDRESS_MAX.
UINT32 ArpWireEmit(UINT8 *Buffer, UINT32 Room, UINT16 HardwareType, UINT8 HardwareLength, const ARP_IPV4_VIEW &Packet);
