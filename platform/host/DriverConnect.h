// The driver model's connect and disconnect: which driver bindings get a controller, and how
// a controller's drivers and their children are stopped.
#pragma once

#include <uefi/Uefi.h>

namespace host {

class Firmware;

class DriverConnect {
 public:
  // Deepest chain of recursive connects followed; deeper children are left unconnected.
  static constexpr int kMaxDepth = 32;

  explicit DriverConnect(Firmware &firmware) : firmware_(firmware) {}

  // Candidates are the handles carrying EFI_DRIVER_BINDING_PROTOCOL: those named in
  // driverImages (null-terminated) first, then the rest by Version, highest first. Each gets
  // Supported and, if that succeeds, Start, once per call. Recursive connects the children
  // that end up opened BY_CHILD_CONTROLLER on the controller. EFI_NOT_FOUND when no driver
  // started, unless remaining is an end node (no child asked for).
  EFI_STATUS Connect(EFI_HANDLE controller, EFI_HANDLE *driverImages, EFI_DEVICE_PATH_PROTOCOL *remaining,
                     bool recursive);
  // For each driver holding the controller BY_DRIVER (only driverImage's when given): Stop
  // with its children (only child when given), then Stop with none once no child remains.
  EFI_STATUS Disconnect(EFI_HANDLE controller, EFI_HANDLE driverImage, EFI_HANDLE child);

 private:
  EFI_STATUS ConnectAt(EFI_HANDLE controller, EFI_HANDLE *driverImages, EFI_DEVICE_PATH_PROTOCOL *remaining,
                       bool recursive, int depth);

  Firmware &firmware_;
};

}  // namespace host
