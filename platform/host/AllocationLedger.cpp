/*
 * Numbers allocation attempts and picks the ones to fail: FailNth turns a relative count into an
 * absolute attempt number, which Draw compares with its running count. Describe and MemoryTypeName
 * word allocations for reports.
 */
#include "platform/host/AllocationLedger.h"

#include <cstdio>

namespace host {

const char *MemoryTypeName(EFI_MEMORY_TYPE type) {
  // Indexed by the enum value, so the order must follow EFI_MEMORY_TYPE.
  static const char *const kNames[] = {
      "Reserved",        "LoaderCode",      "LoaderData",        "BootServicesCode", "BootServicesData",
      "RuntimeCode",     "RuntimeData",     "Conventional",      "Unusable",         "ACPIReclaim",
      "ACPINVS",         "MMIO",            "MMIOPortSpace",     "PalCode",          "Persistent",
      "Unaccepted"};
  if (type < EfiMaxMemoryType) return kNames[type];
  return "OEM/OS";
}

std::string Describe(const Allocation &a) {
  char text[160];
  std::snprintf(text, sizeof text, "#%llu %s %llu bytes of %s at 0x%llx",
                static_cast<unsigned long long>(a.sequence), a.kind == Allocation::Kind::Pool ? "pool" : "pages",
                static_cast<unsigned long long>(a.size), MemoryTypeName(a.type),
                static_cast<unsigned long long>(a.address));
  return text;
}

void AllocationLedger::FailNth(uint64_t nth, bool everyFromThen) {
  // With 5 attempts made, nth 2 stores 7: attempt 6 succeeds and 7 fails. An nth of 0 disarms.
  failAt_ = nth == 0 ? 0 : attempts_ + nth;
  failFromThen_ = everyFromThen;
}

void AllocationLedger::ClearFailures() {
  failAt_ = 0;
  failFromThen_ = false;
}

bool AllocationLedger::Draw(uint64_t *sequence) {
  *sequence = ++attempts_;
  if (failAt_ == 0) return true;
  // A single failure needs no disarming, because attempts_ only grows past failAt_.
  bool fail = failFromThen_ ? attempts_ >= failAt_ : attempts_ == failAt_;
  if (!fail) return true;
  ++injected_;
  return false;
}

}  // namespace host
