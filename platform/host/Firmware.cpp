#include "platform/host/Firmware.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/host/Crc32.h"

namespace host {

namespace {

Firmware *gCurrent = nullptr;

constexpr char16_t kVendor[] = u"Tessaline Host Firmware";
constexpr UINT32 kFirmwareRevision = 0x00010000;

void SealHeader(EFI_TABLE_HEADER *header) {
  header->CRC32 = 0;
  header->CRC32 = Crc32(header, header->HeaderSize);
}

}  // namespace

struct Firmware::ImageRecord {
  EFI_LOADED_IMAGE_PROTOCOL loaded{};
  EFI_IMAGE_ENTRY_POINT entry = nullptr;
};

Firmware::Firmware(FirmwareConfig config) : config_(config) {
  ledger_ = std::make_unique<AllocationLedger>();
  pool_ = std::make_unique<PoolAllocator>(*this, *ledger_);
  pages_ = std::make_unique<PageAllocator>(*ledger_, config_.memoryBase, config_.memoryBytes, config_.descriptorSize);
  events_ = std::make_unique<EventManager>(*this);
  handles_ = std::make_unique<HandleDatabase>(*this);
  drivers_ = std::make_unique<DriverConnect>(*this);
  events_->SetCloseObserver([this](EFI_EVENT event) { handles_->ForgetEvent(event); });
  BuildTables();
  previous_ = gCurrent;
  gCurrent = this;
}

Firmware::~Firmware() {
  if (gCurrent == this) gCurrent = previous_;
  // Drivers are not called on the way down: the records simply go, and every block still
  // outstanding goes back to the host heap (the fixture has already reported it).
  handles_.reset();
  events_.reset();
  images_.clear();
  pool_->ReleaseAll();
}

Firmware &Firmware::Current() {
  if (gCurrent == nullptr) {
    std::fprintf(stderr, "host firmware: a firmware service was called with no firmware instance alive\n");
    std::abort();
  }
  return *gCurrent;
}

Firmware *Firmware::CurrentOrNull() { return gCurrent; }

void Firmware::BuildTables() {
  bootServices_.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  bootServices_.Hdr.Revision = EFI_SPECIFICATION_REVISION;
  bootServices_.Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);
  FillBootServices(&bootServices_);
  SealHeader(&bootServices_.Hdr);

  runtimeServices_.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  runtimeServices_.Hdr.Revision = EFI_SPECIFICATION_REVISION;
  runtimeServices_.Hdr.HeaderSize = sizeof(EFI_RUNTIME_SERVICES);
  FillRuntimeServices(&runtimeServices_);
  SealHeader(&runtimeServices_.Hdr);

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

void Firmware::UpdateSystemTableCrc() { SealHeader(&systemTable_.Hdr); }

std::vector<Allocation> Firmware::OutstandingAllocations() const {
  std::vector<Allocation> all = pool_->Outstanding();
  std::vector<Allocation> pages = pages_->Outstanding();
  all.insert(all.end(), pages.begin(), pages.end());
  std::sort(all.begin(), all.end(), [](const Allocation &a, const Allocation &b) { return a.sequence < b.sequence; });
  return all;
}

EFI_HANDLE Firmware::CreateImageHandle(EFI_IMAGE_ENTRY_POINT entry, EFI_HANDLE parent) {
  auto record = std::make_unique<ImageRecord>();
  record->entry = entry;
  EFI_LOADED_IMAGE_PROTOCOL &loaded = record->loaded;
  loaded.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  loaded.ParentHandle = parent;
  loaded.SystemTable = &systemTable_;
  loaded.ImageCodeType = EfiLoaderCode;
  loaded.ImageDataType = EfiLoaderData;
  EFI_HANDLE handle = nullptr;
  if (EFI_ERROR(handles_->Install(&handle, &gEfiLoadedImageProtocolGuid, EFI_NATIVE_INTERFACE, &loaded))) {
    Fault("could not install the loaded-image protocol on a new image handle");
    return nullptr;
  }
  images_.push_back(std::move(record));
  return handle;
}

void Firmware::Fault(const std::string &what) {
  std::fprintf(stderr, "host firmware fault: %s\n", what.c_str());
  faults_.push_back(what);
}

std::vector<std::string> Firmware::TakeFaults() {
  std::vector<std::string> out;
  out.swap(faults_);
  return out;
}

}  // namespace host
