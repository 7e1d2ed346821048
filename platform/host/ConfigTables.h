// The configuration tables, kept in the system table's array.
#pragma once

#include <uefi/SystemTable.h>

#include <vector>

namespace host {

class Firmware;

class ConfigTables {
 public:
  explicit ConfigTables(Firmware &firmware) : firmware_(firmware) {}

  // Adds, replaces or (with a null table) deletes the entry for guid, then updates the
  // system table and signals the event group named by guid, as a firmware does.
  EFI_STATUS Install(const EFI_GUID *guid, VOID *table);
  // Null when there is none.
  VOID *Find(const EFI_GUID &guid) const;

 private:
  void Publish();

  Firmware &firmware_;
  std::vector<EFI_CONFIGURATION_TABLE> entries_;
};

}  // namespace host
