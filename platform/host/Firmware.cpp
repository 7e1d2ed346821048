/*
 * Assembles one firmware instance from its services and publishes them through the UEFI tables.
 * Boot creates the services in dependency order, fills and seals the tables, then installs the
 * consoles; Shutdown takes it all down, and Restart is one after the other. The newest instance is
 * reachable through Current. The rest serves calls that span several services or need instance
 * state: leaving boot services, time, counters, and the list of faults.
 */
#include "platform/host/Firmware.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/host/Crc32.h"

namespace host {

namespace {

Firmware *gCurrent = nullptr;

constexpr char16_t kVendor[] = u"Tessaline Host Firmware";
constexpr UINT32 kFirmwareRevision = 0x00010000;

// HeaderSize must be set beforehand, as it fixes how much is summed. The CRC field lies inside
// that range and counts as zero, hence the clearing first.
void SealHeader(EFI_TABLE_HEADER *header) {
  header->CRC32 = 0;
  header->CRC32 = Crc32(header, header->HeaderSize);
}

}  // namespace

Firmware::Firmware(FirmwareConfig config) : config_(std::move(config)) {
  // Held by config_, which Shutdown leaves alone, so the same store serves the next boot after
  // Restart.
  if (!config_.variables) config_.variables = std::make_shared<VariableStore>();
  Boot();
  // Instances nest: with A alive, creating B makes B current, and destroying B makes A current
  // again.
  previous_ = gCurrent;
  gCurrent = this;
}

Firmware::~Firmware() {
  if (gCurrent == this) gCurrent = previous_;
  Shutdown();
}

void Firmware::Boot() {
  config_.variables->DropVolatile();
  bootServicesEnded_ = false;
  // Cleared here because BuildTables, unlike for the other two tables, fills this one without
  // resetting it.
  systemTable_ = EFI_SYSTEM_TABLE{};
  // Both allocators are handed a reference to the ledger, so it is created before them and
  // released last.
  ledger_ = std::make_unique<AllocationLedger>();
  pool_ = std::make_unique<PoolAllocator>(*this, *ledger_);
  pages_ = std::make_unique<PageAllocator>(*ledger_, config_.quirks, config_.memoryBase, config_.memoryBytes,
                                           config_.descriptorSize);
  events_ = std::make_unique<EventManager>(*this);
  handles_ = std::make_unique<HandleDatabase>(*this);
  drivers_ = std::make_unique<DriverConnect>(*this);
  images_ = std::make_unique<ImageService>(*this);
  variables_ = std::make_unique<VariableServices>(config_.variables);
  configTables_ = std::make_unique<host::ConfigTables>(*this);
  // Consoles close their events during Shutdown and so reach this callback, which is why handles_
  // must outlive them.
  events_->SetCloseObserver([this](EFI_EVENT event) { handles_->ForgetEvent(event); });
  BuildTables();
  InstallConsoles();
}

void Firmware::Shutdown() {
  // Drivers are not called on the way down: the records simply go, and every block still
  // outstanding goes back to the host heap (the fixture has already reported it). Consoles
  // close their events, so they go before the events.
  conIn_.reset();
  stdErr_.reset();
  conOut_.reset();
  configTables_.reset();
  images_.reset();
  drivers_.reset();
  handles_.reset();
  events_.reset();
  variables_.reset();
  pages_.reset();
  pool_.reset();
  ledger_.reset();
}

void Firmware::Restart() {
  // The old tables' contents must not survive into the new boot: they are rebuilt.
  Shutdown();
  Boot();
}

Firmware &Firmware::Current() {
  if (gCurrent == nullptr) {
    // There is no instance to return a reference to, so the process ends here; CurrentOrNull is
    // for callers that can cope with none.
    std::fprintf(stderr, "host firmware: a firmware service was called with no firmware instance alive\n");
    std::abort();
  }
  return *gCurrent;
}

Firmware *Firmware::CurrentOrNull() { return gCurrent; }

void Firmware::BuildTables() {
  bootServices_ = EFI_BOOT_SERVICES{};
  bootServices_.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  bootServices_.Hdr.Revision = EFI_SPECIFICATION_REVISION;
  bootServices_.Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);
  FillBootServices(&bootServices_);
  // Sealed only after the service pointers are in, since the CRC covers the whole table. An entry
  // changed later needs a new seal.
  SealHeader(&bootServices_.Hdr);

  runtimeServices_ = EFI_RUNTIME_SERVICES{};
  runtimeServices_.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  runtimeServices_.Hdr.Revision = EFI_SPECIFICATION_REVISION;
  runtimeServices_.Hdr.HeaderSize = sizeof(EFI_RUNTIME_SERVICES);
  FillRuntimeServices(&runtimeServices_);
  SealHeader(&runtimeServices_.Hdr);

  // The copied range includes the terminating zero, which readers of FirmwareVendor rely on.
  std::copy(std::begin(kVendor), std::end(kVendor), vendor_);
  systemTable_.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  systemTable_.Hdr.Revision = EFI_SPECIFICATION_REVISION;
  systemTable_.Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
  systemTable_.FirmwareVendor = vendor_;
  systemTable_.FirmwareRevision = kFirmwareRevision;
  systemTable_.BootServices = &bootServices_;
  systemTable_.RuntimeServices = &runtimeServices_;
  UpdateSystemTableCrc();
}

void Firmware::InstallConsoles() {
  conOut_ = std::make_unique<ConsoleOutput>(*this);
  stdErr_ = std::make_unique<ConsoleOutput>(*this);
  conIn_ = std::make_unique<ConsoleInput>(*this);
  EFI_HANDLE in = nullptr, out = nullptr, err = nullptr;
  handles_->Install(&in, &gEfiSimpleTextInProtocolGuid, EFI_NATIVE_INTERFACE, conIn_->Protocol());
  handles_->Install(&out, &gEfiSimpleTextOutProtocolGuid, EFI_NATIVE_INTERFACE, conOut_->Protocol());
  handles_->Install(&err, &gEfiSimpleTextOutProtocolGuid, EFI_NATIVE_INTERFACE, stdErr_->Protocol());
  systemTable_.ConsoleInHandle = in;
  systemTable_.ConIn = conIn_->Protocol();
  systemTable_.ConsoleOutHandle = out;
  systemTable_.ConOut = conOut_->Protocol();
  systemTable_.StandardErrorHandle = err;
  systemTable_.StdErr = stdErr_->Protocol();
  // The six console fields changed after BuildTables had sealed the table, so its CRC is computed
  // again.
  UpdateSystemTableCrc();
}

void Firmware::UpdateSystemTableCrc() { SealHeader(&systemTable_.Hdr); }

std::vector<Allocation> Firmware::OutstandingAllocations() const {
  std::vector<Allocation> all = pool_->Outstanding();
  std::vector<Allocation> pages = pages_->Outstanding();
  all.insert(all.end(), pages.begin(), pages.end());
  // Puts pool and page allocations into one list by sequence number instead of leaving one kind
  // after the other.
  std::sort(all.begin(), all.end(), [](const Allocation &a, const Allocation &b) { return a.sequence < b.sequence; });
  return all;
}

EFI_HANDLE Firmware::CreateImageHandle(EFI_IMAGE_ENTRY_POINT entry, EFI_HANDLE parent) {
  ImageInfo info;
  info.entry = entry;
  info.parent = parent;
  return images_->Create(info);
}

EFI_STATUS Firmware::ExitBootServices(EFI_HANDLE image, UINTN mapKey) {
  if (!images_->IsImage(image)) return EFI_INVALID_PARAMETER;
  // A key from an outdated memory map is refused before anything is signalled, so the caller can
  // fetch the map and try again.
  if (mapKey != pages_->MapKey()) return EFI_INVALID_PARAMETER;
  // Signalled while bootServicesEnded_ is still false, so these notifications run before the
  // services count as ended. Once it is set, Advance moves the clock without firing timers.
  events_->SignalGroup(gEfiEventGroupExitBootServicesGuid);
  bootServicesEnded_ = true;
  variables_->SetRuntimeOnly(true);
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::GetTime(EFI_TIME *time, EFI_TIME_CAPABILITIES *capabilities) const {
  using namespace std::chrono;
  if (time == nullptr) return EFI_INVALID_PARAMETER;
  uint64_t units = Now();
  // The clock counts units of 100 ns. 15000000 units give 1 second, and the remaining 5000000
  // become 500000000 ns below.
  uint64_t seconds = units / 10000000;
  sys_days day0 = year_month_day{year{kBootTime.Year}, month{kBootTime.Month}, std::chrono::day{kBootTime.Day}};
  // Counted from midnight of the boot date, with the calendar types carrying over days, months and
  // years: 86400 seconds give 00:00:00 on the next day.
  sys_seconds at = day0 + std::chrono::seconds(seconds);
  sys_days date = floor<days>(at);
  year_month_day ymd{date};
  hh_mm_ss<std::chrono::seconds> clock{at - date};
  *time = EFI_TIME{};
  time->Year = UINT16(int(ymd.year()));
  time->Month = UINT8(unsigned(ymd.month()));
  time->Day = UINT8(unsigned(ymd.day()));
  time->Hour = UINT8(clock.hours().count());
  time->Minute = UINT8(clock.minutes().count());
  time->Second = UINT8(clock.seconds().count());
  time->Nanosecond = UINT32((units % 10000000) * 100);
  time->TimeZone = EFI_UNSPECIFIED_TIMEZONE;
  if (capabilities != nullptr) *capabilities = EFI_TIME_CAPABILITIES{1, 50000000, FALSE};
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::NextMonotonicCount(UINT64 *count) {
  if (count == nullptr) return EFI_INVALID_PARAMETER;
  *count = ++monotonic_;
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::NextHighMonotonicCount(UINT32 *high) {
  if (high == nullptr) return EFI_INVALID_PARAMETER;
  // Raises the high half by one and clears the low half: 0x100000005 becomes 0x200000000, and 2 is
  // returned. Counts handed out later are therefore larger than those before.
  monotonic_ = ((monotonic_ >> 32) + 1) << 32;
  *high = UINT32(monotonic_ >> 32);
  return EFI_SUCCESS;
}

// Reports and records but does not stop anything; the caller carries on and picks its own return
// value.
void Firmware::Fault(const std::string &what) {
  std::fprintf(stderr, "host firmware fault: %s\n", what.c_str());
  faults_.push_back(what);
}

std::vector<std::string> Firmware::TakeFaults() {
  std::vector<std::string> out;
  // The swap empties the stored list, so a fault is handed out once.
  out.swap(faults_);
  return out;
}

}  // namespace host
