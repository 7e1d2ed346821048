// Ethernet frames as the virtual segment carries them: raw bytes, destination first, no
// preamble and no frame check sequence. Small helpers for building and reading the 14-byte
// header; every reader checks the length it is given.
#pragma once

#include <uefi/Uefi.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace host {

using MacAddress = std::array<uint8_t, 6>;
using Frame = std::vector<uint8_t>;

inline constexpr size_t kEthernetHeaderSize = 14;
inline constexpr size_t kEthernetMtu = 1500;
inline constexpr size_t kEthernetMaxFrame = kEthernetHeaderSize + kEthernetMtu;
inline constexpr MacAddress kBroadcastMac = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

inline constexpr uint16_t kEtherTypeIpv4 = 0x0800;
inline constexpr uint16_t kEtherTypeArp = 0x0806;

// The group bit: set for multicast and broadcast destinations.
inline bool IsGroupMac(const MacAddress &mac) { return (mac[0] & 1) != 0; }

// dst, src, the EtherType in network order, then the payload.
Frame BuildFrame(const MacAddress &dst, const MacAddress &src, uint16_t etherType, std::span<const uint8_t> payload);

// The header fields; false (and nothing written) when the frame is too short to hold them.
bool FrameDestination(std::span<const uint8_t> frame, MacAddress *dst);
bool FrameSource(std::span<const uint8_t> frame, MacAddress *src);
bool FrameEtherType(std::span<const uint8_t> frame, uint16_t *etherType);

// Conversions to and from the firmware's 32-byte address record (the first 6 bytes used).
EFI_MAC_ADDRESS ToEfiMac(const MacAddress &mac);
MacAddress FromEfiMac(const EFI_MAC_ADDRESS &mac);

// "02:00:00:00:00:01", for messages.
std::string MacText(const MacAddress &mac);

}  // namespace host
