// One line about an Ethernet frame, for tessaline-run --verbose:
//
//   in  98 02:74:73:00:02:01 > 02:74:73:00:02:02 IPv4 192.0.2.1 > 192.0.2.2 ICMP echo request
//   out 42 02:74:73:00:02:02 > 02:74:73:00:02:01 ARP reply 192.0.2.2 is-at 02:74:73:00:02:02
//
// Read with the wire layer's checked parsers: a frame they refuse is named with the reason.
#pragma once

#include <string>

#include "platform/host/net/EthernetFrame.h"

namespace runner {

std::string FrameLine(const char *direction, const host::Frame &frame);

}  // namespace runner
