#include "platform/host/net/EthernetFrame.h"

#include <algorithm>
#include <cstdio>

namespace host {

Frame BuildFrame(const MacAddress &dst, const MacAddress &src, uint16_t etherType, std::span<const uint8_t> payload) {
  Frame frame(kEthernetHeaderSize + payload.size());
  std::copy(dst.begin(), dst.end(), frame.begin());
  std::copy(src.begin(), src.end(), frame.begin() + 6);
  frame[12] = static_cast<uint8_t>(etherType >> 8);
  frame[13] = static_cast<uint8_t>(etherType);
  std::copy(payload.begin(), payload.end(), frame.begin() + kEthernetHeaderSize);
  return frame;
}

bool FrameDestination(std::span<const uint8_t> frame, MacAddress *dst) {
  if (frame.size() < 6) return false;
  std::copy_n(frame.begin(), 6, dst->begin());
  return true;
}

bool FrameSource(std::span<const uint8_t> frame, MacAddress *src) {
  if (frame.size() < 12) return false;
  std::copy_n(frame.begin() + 6, 6, src->begin());
  return true;
}

bool FrameEtherType(std::span<const uint8_t> frame, uint16_t *etherType) {
  if (frame.size() < kEthernetHeaderSize) return false;
  *etherType = static_cast<uint16_t>((frame[12] << 8) | frame[13]);
  return true;
}

EFI_MAC_ADDRESS ToEfiMac(const MacAddress &mac) {
  EFI_MAC_ADDRESS out{};
  std::copy(mac.begin(), mac.end(), out.Addr);
  return out;
}

MacAddress FromEfiMac(const EFI_MAC_ADDRESS &mac) {
  MacAddress out;
  std::copy_n(mac.Addr, out.size(), out.begin());
  return out;
}

std::string MacText(const MacAddress &mac) {
  char text[18];
  std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return text;
}

}  // namespace host
