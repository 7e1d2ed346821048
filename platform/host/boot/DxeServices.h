// The DXE services table, installed among the configuration tables, with a dispatcher that
// tests script: each Dispatch runs the next round a test queued (standing for the drivers a
// real dispatcher would load and start) and answers EFI_SUCCESS; with no round left it
// answers EFI_NOT_FOUND, as a dispatcher with nothing more to load does. The other services
// answer EFI_UNSUPPORTED.
//
//   host::DxeServices dxe;
//   dxe.QueueRound([&] { disk.emplace(...); });   // the second dispatch finds the disk
//
// Dispatch takes no interface pointer, so one instance is current at a time (the latest alive).
#pragma once

#include <uefi/DxeServices.h>

#include <deque>
#include <functional>

#include "platform/host/Firmware.h"

namespace host {

class DxeServices {
 public:
  explicit DxeServices(Firmware &firmware = Firmware::Current());
  // Removes the table.
  ~DxeServices();
  DxeServices(const DxeServices &) = delete;
  DxeServices &operator=(const DxeServices &) = delete;

  DXE_SERVICES *Table() { return &table_; }
  void QueueRound(std::function<void()> round) { rounds_.push_back(std::move(round)); }
  int DispatchCalls() const { return dispatchCalls_; }

 private:
  static EFI_STATUS EFIAPI Dispatch();

  Firmware &firmware_;
  DXE_SERVICES table_{};
  std::deque<std::function<void()>> rounds_;
  int dispatchCalls_ = 0;
  bool dispatching_ = false;
  DxeServices *previous_ = nullptr;
  static DxeServices *current_;
};

}  // namespace host
