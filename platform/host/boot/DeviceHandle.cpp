/*
 * Ties a device path's lifetime to a handle: the constructor installs the path, the destructor
 * uninstalls it, and an appending helper derives child paths.
 */
#include "platform/host/boot/DeviceHandle.h"

#include <stdexcept>

#include "platform/host/DevicePathWalk.h"

namespace host {

DeviceHandle::DeviceHandle(std::vector<uint8_t> devicePath, Firmware &firmware)
    : firmware_(firmware), path_(std::move(devicePath)) {
  if (path_.empty() || DevicePathSize(Path()) != path_.size())
    throw std::invalid_argument("DeviceHandle: not a whole device path");
  // The protocol interface is path_'s own buffer, so path_ must not be resized or reassigned while
  // it is installed. A null handle_ asks for a new handle.
  if (firmware_.Handles().Install(&handle_, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, path_.data()) !=
      EFI_SUCCESS)
    throw std::runtime_error("DeviceHandle: the device path cannot be installed");
}

DeviceHandle::~DeviceHandle() {
  // The handle may already be gone if its protocols were removed elsewhere.
  if (firmware_.Handles().IsHandle(handle_))
    firmware_.Handles().Uninstall(handle_, &gEfiDevicePathProtocolGuid, path_.data());
}

std::vector<uint8_t> DeviceHandle::PathWithoutEnd() const {
  return std::vector<uint8_t>(path_.begin(), path_.end() - END_DEVICE_PATH_LENGTH);
}

std::vector<uint8_t> DevicePathAppendNode(const std::vector<uint8_t> &path, const std::vector<uint8_t> &node) {
  const size_t size = DevicePathSize(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(path.data()));
  if (path.empty() || size != path.size()) throw std::invalid_argument("DevicePathAppendNode: not a whole path");
  // Drops the old end node first, since a walk would stop there and miss the new node.
  std::vector<uint8_t> out(path.begin(), path.end() - END_DEVICE_PATH_LENGTH);
  out.insert(out.end(), node.begin(), node.end());
  out.insert(out.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, END_DEVICE_PATH_LENGTH, 0});
  return out;
}

}  // namespace host
