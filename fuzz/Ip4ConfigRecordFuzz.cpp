// The stored configuration record as the variable store may hold it: the input is the record.
// It is read into fresh items inside guard bytes (Ip4CfgRecordRead), and what was taken must
// be a sound configuration that stores and reads back the same; then it goes through the
// variable store (Ip4CfgLoadRecord), which deletes what it cannot read.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz/FuzzWorld.h"
#include "lib/base/Base.h"
#include "net/ip4/config/Ip4Config2Items.h"
#include "net/ip4/config/Ip4Config2Record.h"

namespace {

constexpr uint8_t kGuardByte = 0xA5;
constexpr CHAR16 kName[] = u"02005E100001";

void Require(bool condition) {
  if (!condition) std::abort();
}

struct Guarded {
  uint8_t before[32];
  IP4_CONFIG2_DATA config;
  uint8_t after[32];
};

std::unique_ptr<Guarded> FreshItems() {
  auto guarded = std::make_unique<Guarded>();
  std::memset(guarded.get(), kGuardByte, sizeof(Guarded));
  std::memset(&guarded->config, 0, sizeof(guarded->config));
  Ip4CfgInitItems(&guarded->config);
  return guarded;
}

void CheckGuards(const Guarded &guarded) {
  for (uint8_t b : guarded.before) Require(b == kGuardByte);
  for (uint8_t b : guarded.after) Require(b == kGuardByte);
}

// What a read may leave: a policy in range, and owned values that are whole and not empty.
void CheckItems(const IP4_CONFIG2_DATA &config) {
  Require(config.CurrentPolicy < Ip4Config2PolicyMax);
  for (const IP4_CONFIG2_ITEM &item : config.DataItem) {
    if ((item.Flags & ITEM_FLAG_FIXED_SIZE) != 0 || EFI_ERROR(item.Status)) continue;
    Require(item.Value != nullptr && item.ValueSize != 0);
  }
}

bool SameItems(const IP4_CONFIG2_DATA &a, const IP4_CONFIG2_DATA &b) {
  for (UINTN type = 0; type < Ip4Config2DataTypeMaximum; ++type) {
    const IP4_CONFIG2_ITEM &x = a.DataItem[type], &y = b.DataItem[type];
    if (x.Status != y.Status || x.ValueSize != y.ValueSize) return false;
    if (!EFI_ERROR(x.Status) && std::memcmp(x.Value, y.Value, x.ValueSize) != 0) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  host::Firmware &fw = fuzz::Firmware();
  fuzz::InputScope scope;

  std::unique_ptr<Guarded> first = FreshItems();
  if (Ip4CfgRecordRead(data, size, &first->config)) {
    CheckItems(first->config);
    UINT8 *record = nullptr;
    UINTN recordSize = 0;
    if (!EFI_ERROR(Ip4CfgRecordBuild(&first->config, &record, &recordSize))) {
      std::unique_ptr<Guarded> again = FreshItems();
      Require(Ip4CfgRecordRead(record, recordSize, &again->config));
      Require(SameItems(first->config, again->config));
      Ip4CfgFreeItems(&again->config);
      CheckGuards(*again);
      PoolFree(record);
    }
  }
  Ip4CfgFreeItems(&first->config);
  CheckGuards(*first);

  if (size != 0) {
    auto *name = const_cast<CHAR16 *>(kName);
    Require(!EFI_ERROR(fw.RuntimeServices()->SetVariable(name, &gEfiIp4Config2ProtocolGuid,
                                                          IP4_CFG_VARIABLE_ATTRIBUTES, size,
                                                          const_cast<uint8_t *>(data))));
    std::unique_ptr<Guarded> loaded = FreshItems();
    const EFI_STATUS status = Ip4CfgLoadRecord(kName, &loaded->config);
    UINTN left = 0;
    const EFI_STATUS stored =
        fw.RuntimeServices()->GetVariable(name, &gEfiIp4Config2ProtocolGuid, nullptr, &left, nullptr);
    // A record is kept only when it was read.
    Require(status == EFI_SUCCESS ? stored == EFI_BUFFER_TOO_SMALL : stored == EFI_NOT_FOUND);
    CheckItems(loaded->config);
    Ip4CfgFreeItems(&loaded->config);
    CheckGuards(*loaded);
    fw.RuntimeServices()->SetVariable(name, &gEfiIp4Config2ProtocolGuid, IP4_CFG_VARIABLE_ATTRIBUTES, 0, nullptr);
  }
  return 0;
}
