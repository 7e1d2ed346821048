// Tessaline in the fuzz firmware: loaded once per process over NetWorld's MNP and ARP and
// connected to the NIC, with the station address 192.0.2.1/24 as a DHCP lease brings it
// (the subnet route, the service ready), and the peer answering ARP for its own address, so
// that what goes to it leaves at once.
//
// What Tessaline keeps across inputs besides MNP's buffers: ARP's entries, the pairs the
// route caches learnt, each IPv4 child's token-map items, the route table its GetModeData
// last exported, the receive wrap it keeps, with its recycle event, for its next datagram
// and the record of its last transmit, and the receive and transmit requests each link
// interface keeps with their events; NetIp4Cached and NetIp4CachedEvents count them, with
// MNP's, for InputScope.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/NetWorld.h"
#include "net/ip4/Ip4Impl.h"

namespace fuzz {

inline constexpr UINT32 kStationAddress = 0xC0000201;  // 192.0.2.1
inline constexpr UINT32 kStationMask = 0xFFFFFF00;
inline constexpr UINT32 kPeerAddress = 0xC0000209;     // 192.0.2.9
inline constexpr uint64_t kArpRetryTime = 10000000;    // ARP's default retry time

IP4_SERVICE_DATA *NetIp4();

// The peer's handler NetIp4 installs: answers ARP requests for the peer's address. A target
// that sets its own handler calls it first.
VOID NetAnswerArp(host::ScriptedPeer &Peer, const host::Frame &Frame);

size_t NetIp4Cached();
size_t NetIp4CachedEvents();

// Payload behind an IPv4 header of Protocol from Source to Destination (host order), its
// checksum filled in.
std::vector<uint8_t> NetIp4Datagram(UINT8 Protocol, UINT32 Source, UINT32 Destination,
                                    const std::vector<uint8_t> &Payload);

// Brings Tessaline back to where an input may start: moves the clock on until no frame waits
// for ARP (replies to addresses nobody answers for wait until ARP gives up; aborts when some
// still wait after eight retry times), and empties reassembly.
void NetIp4Settle();

}  // namespace fuzz
