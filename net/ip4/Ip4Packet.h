// What the IPv4 layer keeps with each received packet: the receive information in the first
// 56 bytes of the buffer's ProtoScratch, and the cast types it holds.
#pragma once

#include <uefi/Types.h>

#include "net/lib/NetBuffer.h"
#include "net/wire/Ip4Wire.h"

// Cast types of a destination, ordered: above Ip4CastMulticast are the broadcasts.
enum IP4_CAST : INTN {
  Ip4CastNone = 0,
  Ip4CastPromiscuous = 1,
  Ip4CastLocalHost = 2,
  Ip4CastMulticast = 3,
  Ip4CastLimitedBroadcast = 4,
  Ip4CastSubnetBroadcast = 5,
  Ip4CastNetBroadcast = 6,
};

constexpr bool Ip4IsBroadcastCast(INTN Cast) { return Cast > Ip4CastMulticast; }

// The link's reception flags, from the managed network's receive data.
inline constexpr INTN LINK_FLAG_BROADCAST = 0x01;
inline constexpr INTN LINK_FLAG_MULTICAST = 0x02;
inline constexpr INTN LINK_FLAG_PROMISCUOUS = 0x04;

struct IP4_RX_INFO {
  INTN LinkFlags;
  INTN Cast;
  INTN Start;   // payload offset of this piece in its datagram (fragment offset x 8)
  INTN End;     // Start + Length
  INTN Length;  // payload bytes of this piece
  UINT32 TicksLeft;  // life on an instance's received queue, in ticks; 0: no limit
  EFI_STATUS Status;  // delivered with the datagram: EFI_SUCCESS or EFI_ICMP_ERROR
};
static_assert(sizeof(IP4_RX_INFO) == 56 && sizeof(IP4_RX_INFO) <= NET_PROTO_SCRATCH_SIZE);

inline IP4_RX_INFO *Ip4RxInfoOf(NET_BUFFER *Packet) { return reinterpret_cast<IP4_RX_INFO *>(Packet->ProtoScratch); }
inline const IP4_RX_INFO *Ip4RxInfoOf(const NET_BUFFER *Packet) {
  return reinterpret_cast<const IP4_RX_INFO *>(Packet->ProtoScratch);
}
