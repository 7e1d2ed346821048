/*
 * Keeps the GUID-to-pointer table list in a vector that the system table points straight into, so
 * every change must be republished.
 */
#include "platform/host/ConfigTables.h"

#include <algorithm>

#include "platform/host/Firmware.h"

namespace host {

EFI_STATUS ConfigTables::Install(const EFI_GUID *guid, VOID *table) {
  if (guid == nullptr) return EFI_INVALID_PARAMETER;
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [guid](const EFI_CONFIGURATION_TABLE &e) { return e.VendorGuid == *guid; });
  if (table == nullptr) {
    // Returns before Publish, so a failed delete signals nothing.
    if (it == entries_.end()) return EFI_NOT_FOUND;
    entries_.erase(it);
  } else if (it != entries_.end()) {
    it->VendorTable = table;
  } else {
    entries_.push_back(EFI_CONFIGURATION_TABLE{*guid, table});
  }
  // push_back may have moved the array, leaving the system table's pointer stale.
  Publish();
  // Signalled last, so handlers already see the new table.
  firmware_.Events().SignalGroup(*guid);
  return EFI_SUCCESS;
}

VOID *ConfigTables::Find(const EFI_GUID &guid) const {
  for (const EFI_CONFIGURATION_TABLE &entry : entries_)
    if (entry.VendorGuid == guid) return entry.VendorTable;
  return nullptr;
}

void ConfigTables::Publish() {
  EFI_SYSTEM_TABLE *st = firmware_.SystemTable();
  st->NumberOfTableEntries = entries_.size();
  st->ConfigurationTable = entries_.empty() ? nullptr : entries_.data();
  // The CRC covers both fields above, so it comes after them.
  firmware_.UpdateSystemTableCrc();
}

}  // namespace host
