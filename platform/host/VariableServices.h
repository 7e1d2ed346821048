// GetVariable, GetNextVariableName, SetVariable and QueryVariableInfo over a VariableStore.
#pragma once

#include <uefi/SystemTable.h>

#include <memory>

#include "platform/host/VariableStore.h"

namespace host {

class VariableServices {
 public:
  // Limits the firmware reports through QueryVariableInfo and enforces in SetVariable.
  static constexpr uint64_t kStorageBytes = 256 * 1024;  // per kind: non-volatile, volatile
  static constexpr uint64_t kMaxVariableBytes = 32 * 1024;  // name (with its NUL) plus data
  static constexpr size_t kMaxNameChars = 1024;

  explicit VariableServices(std::shared_ptr<VariableStore> store) : store_(std::move(store)) {}

  // After ExitBootServices only variables with EFI_VARIABLE_RUNTIME_ACCESS are visible.
  void SetRuntimeOnly(bool runtimeOnly) { runtimeOnly_ = runtimeOnly; }

  EFI_STATUS Get(const CHAR16 *name, const EFI_GUID *guid, UINT32 *attributes, UINTN *dataSize, VOID *data) const;
  EFI_STATUS GetNextName(UINTN *nameSize, CHAR16 *name, EFI_GUID *guid) const;
  EFI_STATUS Set(const CHAR16 *name, const EFI_GUID *guid, UINT32 attributes, UINTN dataSize, const VOID *data);
  EFI_STATUS QueryInfo(UINT32 attributes, UINT64 *maxStorage, UINT64 *remainingStorage, UINT64 *maxVariable) const;

  VariableStore &Store() { return *store_; }
  const std::shared_ptr<VariableStore> &SharedStore() const { return store_; }

 private:
  bool Visible(const VariableStore::Variable &variable) const;

  std::shared_ptr<VariableStore> store_;
  bool runtimeOnly_ = false;
};

}  // namespace host
