/*
 * Steps through a device path node by node, each node's own length leading to the next. That
 * length is checked against the header size and the bytes left before the step is taken, so a
 * broken path ends the walk instead of running on. CopyDevicePath relies on DevicePathSize for the
 * byte count it copies.
 */
#include "platform/host/DevicePathWalk.h"

#include <cstdint>
#include <cstring>

namespace host {

// Built from single bytes, low byte first: 0x2C, 0x01 gives 0x12C = 300.
size_t NodeLength(const EFI_DEVICE_PATH_PROTOCOL *node) { return size_t(node->Length[0]) | (size_t(node->Length[1]) << 8); }

bool IsEndNode(const EFI_DEVICE_PATH_PROTOCOL *node) { return node->Type == END_DEVICE_PATH_TYPE; }

static const EFI_DEVICE_PATH_PROTOCOL *Advance(const EFI_DEVICE_PATH_PROTOCOL *node, size_t length) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<const uint8_t *>(node) + length);
}

size_t DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *path) {
  if (path == nullptr) return 0;
  size_t total = 0;
  const EFI_DEVICE_PATH_PROTOCOL *node = path;
  for (;;) {
    size_t length = NodeLength(node);
    // A length of 0 would loop in place. The subtraction can't wrap because total stays within the
    // limit: after 65000 bytes, a node of 536 passes and one of 537 fails.
    if (length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || length > kMaxDevicePathBytes - total) return 0;
    total += length;
    if (node->Type == END_DEVICE_PATH_TYPE && node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) return total;
    node = Advance(node, length);
  }
}

size_t DevicePathPrefixBytes(const EFI_DEVICE_PATH_PROTOCOL *path) {
  size_t total = 0;
  const EFI_DEVICE_PATH_PROTOCOL *node = path;
  for (;;) {
    size_t length = NodeLength(node);
    if (length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || length > kMaxDevicePathBytes - total) return SIZE_MAX;
    // Stops at an end node of either kind, so only the first instance is counted.
    if (IsEndNode(node)) return total;
    total += length;
    node = Advance(node, length);
  }
}

bool IsNodePrefix(const EFI_DEVICE_PATH_PROTOCOL *prefix, const EFI_DEVICE_PATH_PROTOCOL *path) {
  size_t walked = 0;
  for (;;) {
    size_t length = NodeLength(prefix);
    if (length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || length > kMaxDevicePathBytes - walked) return false;
    if (IsEndNode(prefix)) return true;
    size_t other = NodeLength(path);
    // Lengths must match before memcmp, which reads that many bytes from both nodes.
    if (other != length || IsEndNode(path) || std::memcmp(prefix, path, length) != 0) return false;
    walked += length;
    prefix = Advance(prefix, length);
    path = Advance(path, length);
  }
}

std::vector<uint8_t> CopyDevicePath(const EFI_DEVICE_PATH_PROTOCOL *path) {
  size_t size = DevicePathSize(path);
  if (size == 0) return {};
  const auto *bytes = reinterpret_cast<const uint8_t *>(path);
  return std::vector<uint8_t>(bytes, bytes + size);
}

}  // namespace host
