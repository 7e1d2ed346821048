// Our UDP4 driver in the fuzz firmware: loaded once per process over Tessaline (Ip4World)
// and connected to the NIC, and the datagrams the peer sends its children.
//
// Each UDP child keeps, across inputs, its receive-token map's items, up to
// UDP4_RX_WRAP_CACHE receive wraps, each with its recycle event, and the wrap of its last
// transmit with its event; NetUdp4Cached and NetUdp4CachedEvents count them, with
// Tessaline's caches, for InputScope.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/Ip4World.h"
#include "platform/drivers/udp4/Udp4Impl.h"

namespace fuzz {

UDP4_SERVICE_DATA *NetUdp4();

size_t NetUdp4Cached();
size_t NetUdp4CachedEvents();

// An IPv4 datagram carrying UDP from Source:SourcePort to Destination:DestinationPort (host
// order), both checksums filled in.
std::vector<uint8_t> NetUdpDatagram(UINT32 Source, UINT16 SourcePort, UINT32 Destination, UINT16 DestinationPort,
                                    const uint8_t *Payload, size_t Length);
// The peer puts Datagram on the wire behind an Ethernet header, to the NIC's address or to
// the broadcast address.
void NetPeerSends(const std::vector<uint8_t> &Datagram, bool Broadcast);

}  // namespace fuzz
