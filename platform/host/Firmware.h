// The host firmware: a UEFI firmware in a process, for tests and the development runner.
//
// One Firmware is the current instance at a time (the most recently constructed one still
// alive); the EFIAPI functions in its boot- and runtime-services tables reach it through
// Firmware::Current(). Its parts are small classes reached through accessors:
//
//   fw.Events()       task priority, events, timers, the virtual clock, idle hooks
//   fw.Pool()         pool memory (host heap) with accounting
//   fw.Pages()        simulated physical memory, the memory map
//   fw.Allocations()  sequence numbers and fault injection for pool and pages together
//   fw.Calls()        how often the pool, event and level services were called
//   fw.Handles()      the handle database and protocol services
//   fw.Drivers()      ConnectController / DisconnectController
//   fw.Images()       image handles, the built-in image registry, Start/Exit/Unload
//   fw.Variables()    the variable services over the (persistable) store
//   fw.ConfigTables() the system table's configuration tables
//   fw.ConOut(), fw.StdErr(), fw.ConIn()  the consoles
//
// The parts that need nothing of the firmware but its fault record and whether boot services
// have ended (events, pool) see it as a FirmwareContext.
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
#include "platform/host/ConfigTables.h"
#include "platform/host/ConsoleInput.h"
#include "platform/host/ConsoleOutput.h"
#include "platform/host/DriverConnect.h"
#include "platform/host/Events.h"
#include "platform/host/FirmwareContext.h"
#include "platform/host/HandleDatabase.h"
#include "platform/host/ImageService.h"
#include "platform/host/PageAllocator.h"
#include "platform/host/PoolAllocator.h"
#include "platform/host/ServiceCalls.h"
#include "platform/host/VariableServices.h"
#include "platform/host/VariableStore.h"

namespace host {

struct FirmwareConfig {
  // The simulated physical memory: physical address == host pointer. Under AddressSanitizer
  // it must lie below 0x7fff8000 (ASan's shadow starts there). Two instances alive at once
  // need ranges of their own; construction throws when the range is taken.
  uint64_t memoryBase = 0x40000000;
  uint64_t memoryBytes = 256ull << 20;
  // Stride of the memory map's records: larger than the record, as on much real firmware, so
  // a caller that walks the map by sizeof instead of the reported size goes wrong in tests.
  UINTN descriptorSize = 48;
  // Behaviours of real firmware to take on instead of the host's own (FirmwareQuirks::Uboot()
  // for all of U-Boot's).
  FirmwareQuirks quirks;
  // The variable store; a fresh empty one when null. Share one between firmware instances
  // (or across Restart) to keep non-volatile variables.
  std::shared_ptr<VariableStore> variables;
};

class Firmware final : public FirmwareContext {
 public:
  // The wall-clock time at virtual time 0, as GetTime reports it.
  static constexpr EFI_TIME kBootTime = {2024, 1, 1, 0, 0, 0, 0, 0, EFI_UNSPECIFIED_TIMEZONE, 0, 0};

  explicit Firmware(FirmwareConfig config = {});
  ~Firmware();
  Firmware(const Firmware &) = delete;
  Firmware &operator=(const Firmware &) = delete;

  // The instance the EFIAPI functions reach; aborts the process when there is none.
  static Firmware &Current();
  static Firmware *CurrentOrNull();

  // A reboot: every part is rebuilt over the same variable store, whose volatile variables
  // go. Handles, events, images, tables and allocations of before are gone without a report
  // (the memory they were in is wiped); faults recorded so far are kept.
  void Restart();

  EFI_SYSTEM_TABLE *SystemTable() { return &systemTable_; }
  EFI_BOOT_SERVICES *BootServices() { return &bootServices_; }
  EFI_RUNTIME_SERVICES *RuntimeServices() { return &runtimeServices_; }
  const FirmwareConfig &Config() const { return config_; }
  const FirmwareQuirks &Quirks() const override { return config_.quirks; }

  EventManager &Events() { return *events_; }
  const EventManager &Events() const { return *events_; }
  PoolAllocator &Pool() { return *pool_; }
  PageAllocator &Pages() { return *pages_; }
  AllocationLedger &Allocations() { return *ledger_; }
  ServiceCalls &Calls() { return calls_; }
  const ServiceCalls &Calls() const { return calls_; }
  HandleDatabase &Handles() { return *handles_; }
  DriverConnect &Drivers() { return *drivers_; }
  ImageService &Images() { return *images_; }
  VariableServices &Variables() { return *variables_; }
  host::ConfigTables &ConfigTables() { return *configTables_; }
  ConsoleOutput &ConOut() { return *conOut_; }
  ConsoleOutput &StdErr() { return *stdErr_; }
  ConsoleInput &ConIn() { return *conIn_; }

  // Every pool block and page allocation still outstanding, in allocation order.
  std::vector<Allocation> OutstandingAllocations() const;

  // The virtual clock, in 100 ns units.
  uint64_t Now() const { return events_->Now(); }
  void AdvanceTime(uint64_t delta) { events_->Advance(delta); }

  // An image handle with the loaded-image protocol for an in-process entry point (see
  // ImageService::Create for the full form).
  EFI_HANDLE CreateImageHandle(EFI_IMAGE_ENTRY_POINT entry = nullptr, EFI_HANDLE parent = nullptr);

  // ---- Services that belong to the firmware as a whole
  EFI_STATUS ExitBootServices(EFI_HANDLE image, UINTN mapKey);
  bool BootServicesEnded() const override { return bootServicesEnded_; }
  EFI_STATUS GetTime(EFI_TIME *time, EFI_TIME_CAPABILITIES *capabilities) const;
  EFI_STATUS NextMonotonicCount(UINT64 *count);
  EFI_STATUS NextHighMonotonicCount(UINT32 *high);
  // Recomputes the system table's CRC after a change to it.
  void UpdateSystemTableCrc();

  // ---- Faults
  void Fault(const std::string &what) override;
  const std::vector<std::string> &Faults() const { return faults_; }
  // Returns the faults recorded so far and forgets them (for tests that provoke one).
  std::vector<std::string> TakeFaults();

 private:
  void Boot();
  void Shutdown();
  void BuildTables();
  void InstallConsoles();

  FirmwareConfig config_;
  Firmware *previous_ = nullptr;
  EFI_SYSTEM_TABLE systemTable_{};
  EFI_BOOT_SERVICES bootServices_{};
  EFI_RUNTIME_SERVICES runtimeServices_{};
  CHAR16 vendor_[32] = {};
  std::vector<std::string> faults_;
  bool bootServicesEnded_ = false;
  uint64_t monotonic_ = 0;
  ServiceCalls calls_;

  std::unique_ptr<AllocationLedger> ledger_;
  std::unique_ptr<PoolAllocator> pool_;
  std::unique_ptr<PageAllocator> pages_;
  std::unique_ptr<EventManager> events_;
  std::unique_ptr<HandleDatabase> handles_;
  std::unique_ptr<DriverConnect> drivers_;
  std::unique_ptr<ImageService> images_;
  std::unique_ptr<VariableServices> variables_;
  std::unique_ptr<host::ConfigTables> configTables_;
  std::unique_ptr<ConsoleOutput> conOut_;
  std::unique_ptr<ConsoleOutput> stdErr_;
  std::unique_ptr<ConsoleInput> conIn_;
};

// The tables' functions, defined in BootServicesTable.cpp and RuntimeServicesTable.cpp.
void FillBootServices(EFI_BOOT_SERVICES *table);
void FillRuntimeServices(EFI_RUNTIME_SERVICES *table);

}  // namespace host
