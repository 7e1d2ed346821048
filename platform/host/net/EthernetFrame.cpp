/*
 * Builds Ethernet frames, picks fields out of them and converts addresses. The two address readers
 * check only for the bytes they need, while the EtherType and payload readers require the wire
 * layer's parse to pass, so a truncated frame can yield addresses but no type.
 */
#include "platform/host/net/EthernetFrame.h"

#include <algorithm>
#include <cstdio>

namespace host {

namespace {

bool Parse(std::span<const uint8_t> frame, ETHER_FRAME_VIEW *view) {
  return EtherWireParse(frame.data(), static_cast<UINT32>(frame.size()), ETHER_ADDRESS_SIZE, view).Passed();
}

}  // namespace

// The frame is sized once for header and payload, so a 4-byte payload gives the header size plus
// 4; nothing is padded or cut here.
Frame BuildFrame(const MacAddress &dst, const MacAddress &src, uint16_t etherType, std::span<const uint8_t> payload) {
  Frame frame(kEthernetHeaderSize + payload.size());
  EtherWireEmit(frame.data(), ETHER_HEADER_SIZE, dst.data(), src.data(), ETHER_ADDRESS_SIZE, etherType);
  std::copy(payload.begin(), payload.end(), frame.begin() + kEthernetHeaderSize);
  return frame;
}

// A destination needs only its own six bytes, a source the first twelve: a frame cut short
// still shows what it has.
bool FrameDestination(std::span<const uint8_t> frame, MacAddress *dst) {
  if (frame.size() < offsetof(ETHER_HEADER, Source)) return false;
  const ETHER_HEADER *header = WireHeaderAt<ETHER_HEADER>(frame.data());
  std::copy_n(header->Destination, ETHER_ADDRESS_SIZE, dst->begin());
  return true;
}

bool FrameSource(std::span<const uint8_t> frame, MacAddress *src) {
  if (frame.size() < offsetof(ETHER_HEADER, Type)) return false;
  const ETHER_HEADER *header = WireHeaderAt<ETHER_HEADER>(frame.data());
  std::copy_n(header->Source, ETHER_ADDRESS_SIZE, src->begin());
  return true;
}

bool FrameEtherType(std::span<const uint8_t> frame, uint16_t *etherType) {
  ETHER_FRAME_VIEW view{};
  if (!Parse(frame, &view)) return false;
  *etherType = view.Type;
  return true;
}

// The result is a view that owns no bytes, so the frame's storage must outlive it.
std::span<const uint8_t> FramePayload(std::span<const uint8_t> frame) {
  ETHER_FRAME_VIEW view{};
  if (!Parse(frame, &view)) return {};
  return {view.Payload, view.PayloadLength};
}

EFI_MAC_ADDRESS ToEfiMac(const MacAddress &mac) {
  // Zero-initialised, so the bytes after the six copied ones stay zero.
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
  // Six pairs of digits, five colons and the terminator: 12 + 5 + 1 = 18.
  char text[18];
  std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return text;
}

}  // namespace host
