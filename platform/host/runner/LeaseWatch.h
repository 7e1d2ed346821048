// What tessaline-run tells of a DHCP lease that the IPv4 configuration does not keep: the
// lease time and the server, read from the DHCPACK to the runner's NIC as it passes on the
// segment.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/host/net/EthernetFrame.h"

namespace runner {

struct LeaseSeen {
  uint32_t address = 0;  // yiaddr, host order
  uint32_t server = 0;   // option 54
  std::optional<uint32_t> leaseTime;  // option 51, seconds
};

// The lease of a DHCPACK to Client (its chaddr) carried by Frame; nullopt for any other
// frame, or one that does not parse.
std::optional<LeaseSeen> LeaseOfAck(const host::Frame &frame, const host::MacAddress &client);

}  // namespace runner
