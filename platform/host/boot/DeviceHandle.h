// A handle with a device path of its own, the base every host device of this folder sits on:
// the devices install their protocols beside the path, so LocateDevicePath finds them as it
// finds a real firmware's.
#pragma once

#include <uefi/Uefi.h>

#include <cstdint>
#include <vector>

#include "platform/host/Firmware.h"

namespace host {

class DeviceHandle {
 public:
  // A new handle carrying devicePath (a whole path, end node included).
  explicit DeviceHandle(std::vector<uint8_t> devicePath, Firmware &firmware = Firmware::Current());
  // Takes the path away; the handle goes once nothing else is installed on it.
  ~DeviceHandle();
  DeviceHandle(const DeviceHandle &) = delete;
  DeviceHandle &operator=(const DeviceHandle &) = delete;

  EFI_HANDLE Handle() const { return handle_; }
  const EFI_DEVICE_PATH_PROTOCOL *Path() const {
    return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(path_.data());
  }
  // The path without its end node, for building the paths of children.
  std::vector<uint8_t> PathWithoutEnd() const;

 private:
  Firmware &firmware_;
  std::vector<uint8_t> path_;
  EFI_HANDLE handle_ = nullptr;
};

// path followed by node and an end node.
std::vector<uint8_t> DevicePathAppendNode(const std::vector<uint8_t> &path, const std::vector<uint8_t> &node);

}  // namespace host
