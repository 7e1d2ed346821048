// The host firmware: a UEFI firmware in a process, for tests and the development runner.
//
// One Firmware is the current instance at a time (the most recently constructed one still
// alive); the EFIAPI functions in its boot- and runtime-services tables reach it through
// Firmware::Current(). Its parts are small classes reached through accessors:
//
//   fw.Events()      task priority, events, timers, the virtual clock, idle hooks
//   fw.Pool()        pool memory (host heap) with accounting
//   fw.Pages()       simulated physical memory, the memory map
//   fw.Allocations() sequence numbers and fault injection for pool and pages together
//   fw.Handles()     the handle database and protocol services
//   fw.Drivers()     ConnectController / DisconnectController
//
// A caller bug the firmware detects (a RaiseTPL that lowers the level, a FreePool of an
// unknown pointer, a boot service after ExitBootServices, a wait that can never end) is
// recorded as a fault; the test fixture fails the test on any fault it did not take.
#pragma once

#include <uefi/Uefi.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/AllocationLedger.h"
#include "platform/host/DriverConnect.h"
#include "platform/host/Events.h"
#include "platform/host/HandleDatabase.h"
#include "platform/host/PageAllocator.h"
#include "platform/host/PoolAllocator.h"

namespace host {

struct FirmwareConfig {
  // The simulated physical memory: physical address == host pointer. Under AddressSanitizer
  // it must lie below 0x7fff8000 (ASan's shadow starts there).
  uint64_t memoryBase = 0x40000000;
  uint64_t memoryBytes = 256ull << 20;
  // Stride of the memory map's records: larger than the record, as on much real firmware, so
  // a caller that walks the map by sizeof instead of the reported size goes wrong in tests.
  UINTN descriptorSize = 48;
};

class Firmware {
 public:
  explicit Firmware(FirmwareConfig config = {});
  ~Firmware();
  Firmware(const Firmware &) = delete;
  Firmware &operator=(const Firmware &) = delete;

  // The instance the EFIAPI functions reach; aborts the process when there is none.
  static Firmware &Current();
  static Firmware *CurrentOrNull();

  EFI_SYSTEM_TABLE *SystemTable() { return &systemTable_; }
  EFI_BOOT_SERVICES *BootServices() { return &bootServices_; }
  EFI_RUNTIME_SERVICES *RuntimeServices() { return &runtimeServices_; }
  const FirmwareConfig &Config() const { return config_; }

  EventManager &Events() { return *events_; }
  PoolAllocator &Pool() { return *pool_; }
  PageAllocator &Pages() { return *pages_; }
  AllocationLedger &Allocations() { return *ledger_; }
  HandleDatabase &Handles() { return *handles_; }
  DriverConnect &Drivers() { return *drivers_; }

  // Every pool block and page allocation still outstanding, in allocation order.
  std::vector<Allocation> OutstandingAllocations() const;

  // The virtual clock, in 100 ns units.
  uint64_t Now() const { return events_->Now(); }
  void AdvanceTime(uint64_t delta) { events_->Advance(delta); }

  // Creates an image handle with the loaded-image protocol, as the fixture's own image and
  // for in-process drivers and applications. The records belong to the firmware.
  EFI_HANDLE CreateImageHandle(EFI_IMAGE_ENTRY_POINT entry = nullptr, EFI_HANDLE parent = nullptr);

  // Recomputes the system table's CRC after a change to it.
  void UpdateSystemTableCrc();

  bool BootServicesEnded() const { return bootServicesEnded_; }
  void EndBootServices() { bootServicesEnded_ = true; }

  // ---- Faults
  void Fault(const std::string &what);
  const std::vector<std::string> &Faults() const { return faults_; }
  // Returns the faults recorded so far and forgets them (for tests that provoke one).
  std::vector<std::string> TakeFaults();

 private:
  struct ImageRecord;

  void BuildTables();

  FirmwareConfig config_;
  Firmware *previous_ = nullptr;
  EFI_SYSTEM_TABLE systemTable_{};
  EFI_BOOT_SERVICES bootServices_{};
  EFI_RUNTIME_SERVICES runtimeServices_{};
  CHAR16 vendor_[32] = {};
  std::vector<std::string> faults_;
  bool bootServicesEnded_ = false;

  std::unique_ptr<AllocationLedger> ledger_;
  std::unique_ptr<PoolAllocator> pool_;
  std::unique_ptr<PageAllocator> pages_;
  std::unique_ptr<EventManager> events_;
  std::unique_ptr<HandleDatabase> handles_;
  std::unique_ptr<DriverConnect> drivers_;
  std::vector<std::unique_ptr<ImageRecord>> images_;
};

// The tables' functions, defined in BootServicesTable.cpp and RuntimeServicesTable.cpp.
void FillBootServices(EFI_BOOT_SERVICES *table);
void FillRuntimeServices(EFI_RUNTIME_SERVICES *table);

}  // namespace host
