// Ethernet frames as the virtual segment carries them: raw bytes, destination first, no
// preamble and no frame check sequence. Host-side helpers over the wire layer's Ethernet
// view (net/wire/EthernetWire.h); every reader checks the length it is given.
#pragma once

#include <uefi/Uefi.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "net/wire/EthernetWire.h"

namespace host {

using MacAddress = std::array<uint8_t, 6>;
using Frame = std::vector<uint8_t>;

inline constexpr size_t kEthernetHeaderSize = ETHER_HEADER_SIZE;
inline constexpr size_t kEthernetMtu = ETHER_MTU;
inline constexpr size_t kEthernetMaxFrame = ETHER_MAX_FRAME;
inline constexpr MacAddress kBroadcastMac = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

// The group bit: set for multicast and broadcast destinations.
inline bool IsGroupMac(const MacAddress &mac) { return EtherIsGroupAddress(mac.data()); }

// dst, src, the EtherType in network order, then the payload.
Frame BuildFrame(const MacAddress &dst, const MacAddress &src, uint16_t etherType, std::span<const uint8_t> payload);

// The header fields; false (and nothing written) when the frame is too short to hold them.
bool FrameDestination(std::span<const uint8_t> frame, MacAddress *dst);
bool FrameSource(std::span<const uint8_t> frame, MacAddress *src);
bool FrameEtherType(std::span<const uint8_t> frame, uint16_t *etherType);
// The bytes after the header; empty when the frame is too short to hold one.
std::span<const uint8_t> FramePayload(std::span<const uint8_t> frame);

// Conversions to and from the firmware's 32-byte address record (the first 6 bytes used).
EFI_MAC_ADDRESS ToEfiMac(const MacAddress &mac);
MacAddress FromEfiMac(const EFI_MAC_ADDRESS &mac);

// "02:00:00:00:00:01", for messages.
std::string MacText(const MacAddress &mac);

}  // namespace host
