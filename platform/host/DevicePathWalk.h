// The little device-path walking the firmware itself needs: node lengths, whole-path size,
// prefix comparison. Paths come from callers; every walk is bounded.
#pragma once

#include <uefi/Uefi.h>

#include <cstddef>
#include <vector>

namespace host {

// Longest path the firmware walks; a longer or malformed one counts as broken.
inline constexpr size_t kMaxDevicePathBytes = 64 * 1024;

size_t NodeLength(const EFI_DEVICE_PATH_PROTOCOL *node);
bool IsEndNode(const EFI_DEVICE_PATH_PROTOCOL *node);
// Bytes of the path up to and including its end-of-path node; 0 when it is malformed (a
// node shorter than its header, or no end within kMaxDevicePathBytes).
size_t DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *path);
// Bytes of the first instance before its end node, or SIZE_MAX when malformed.
size_t DevicePathPrefixBytes(const EFI_DEVICE_PATH_PROTOCOL *path);
// True when every node of prefix (up to its end) equals the corresponding node of path.
bool IsNodePrefix(const EFI_DEVICE_PATH_PROTOCOL *prefix, const EFI_DEVICE_PATH_PROTOCOL *path);
// A copy of the whole path including the end node; empty when malformed.
std::vector<uint8_t> CopyDevicePath(const EFI_DEVICE_PATH_PROTOCOL *path);

}  // namespace host
