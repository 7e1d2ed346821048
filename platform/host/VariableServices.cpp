/*
 * Implements the UEFI variable calls on top of a VariableStore. The store holds the entries, while
 * this layer checks arguments, hides variables without runtime access once runtimeOnly_ is set,
 * and enforces the size limits. Set finishes its checks before it touches the store, so a refused
 * call leaves the old value in place.
 */
#include "platform/host/VariableServices.h"

#include <cstring>

namespace host {

namespace {

// Bits outside this set are an invalid parameter, whereas known bits the store lacks are
// unsupported; the checks run in that order.
constexpr UINT32 kKnownAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                    EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_HARDWARE_ERROR_RECORD |
                                    EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS |
                                    EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS | EFI_VARIABLE_APPEND_WRITE;
// Attributes this store does not implement: hardware error records and authenticated writes.
constexpr UINT32 kUnsupportedAttributes = EFI_VARIABLE_HARDWARE_ERROR_RECORD |
                                          EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS |
                                          EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;

// The name up to its NUL; false when it is empty or longer than the firmware accepts.
bool ReadName(const CHAR16 *name, std::u16string *out) {
  // The scan reads at most kMaxNameChars + 1 characters, enough to tell a name that is too long
  // without running on through memory.
  size_t length = 0;
  while (length <= VariableServices::kMaxNameChars && name[length] != 0) ++length;
  if (length == 0 || length > VariableServices::kMaxNameChars) return false;
  out->assign(name, length);
  return true;
}

}  // namespace

bool VariableServices::Visible(const VariableStore::Variable &variable) const {
  return !runtimeOnly_ || (variable.attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0;
}

EFI_STATUS VariableServices::Get(const CHAR16 *name, const EFI_GUID *guid, UINT32 *attributes, UINTN *dataSize,
                                 VOID *data) const {
  if (name == nullptr || guid == nullptr || dataSize == nullptr) return EFI_INVALID_PARAMETER;
  std::u16string key;
  // An empty or overlong name cannot have been stored, so a read reports it as not found; Set
  // treats the same name as an invalid parameter.
  if (!ReadName(name, &key)) return EFI_NOT_FOUND;
  const VariableStore::Variable *variable = store_->Find(key, *guid);
  if (variable == nullptr || !Visible(*variable)) return EFI_NOT_FOUND;
  // Written before the size check, so a caller probing for the size learns the attributes too.
  if (attributes != nullptr) *attributes = variable->attributes;
  if (*dataSize < variable->data.size()) {
    *dataSize = variable->data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  // Checked only after the size, so that the usual probe with size 0 and a null buffer gets
  // EFI_BUFFER_TOO_SMALL and the size needed.
  if (data == nullptr && !variable->data.empty()) return EFI_INVALID_PARAMETER;
  if (!variable->data.empty()) std::memcpy(data, variable->data.data(), variable->data.size());
  *dataSize = variable->data.size();
  return EFI_SUCCESS;
}

EFI_STATUS VariableServices::GetNextName(UINTN *nameSize, CHAR16 *name, EFI_GUID *guid) const {
  if (nameSize == nullptr || name == nullptr || guid == nullptr) return EFI_INVALID_PARAMETER;
  // The name given must end within the buffer the size describes.
  size_t capacity = *nameSize / sizeof(CHAR16);
  size_t length = 0;
  while (length < capacity && name[length] != 0) ++length;
  // No NUL was found within the buffer. A size below one character gives capacity 0 and ends here
  // as well.
  if (length == capacity) return EFI_INVALID_PARAMETER;
  std::u16string current(name, length);
  EFI_GUID currentGuid = *guid;
  const VariableStore::Variable *next = nullptr;
  for (;;) {
    bool known = true;
    next = store_->Next(current, currentGuid, &known);
    if (!known) return EFI_INVALID_PARAMETER;
    if (next == nullptr) return EFI_NOT_FOUND;
    if (Visible(*next)) break;
    // Walk past variables hidden after ExitBootServices without reporting them.
    current = next->name;
    currentGuid = next->guid;
  }
  // Counts bytes including the NUL: a four-character name needs 10.
  UINTN needed = (next->name.size() + 1) * sizeof(CHAR16);
  // The name and GUID stay untouched on this path, so the caller can retry with a larger buffer
  // and continue from the same variable.
  if (*nameSize < needed) {
    *nameSize = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(name, next->name.c_str(), needed);
  *guid = next->guid;
  *nameSize = needed;
  return EFI_SUCCESS;
}

EFI_STATUS VariableServices::Set(const CHAR16 *name, const EFI_GUID *guid, UINT32 attributes, UINTN dataSize,
                                 const VOID *data) {
  if (name == nullptr || guid == nullptr) return EFI_INVALID_PARAMETER;
  std::u16string key;
  if (!ReadName(name, &key)) return EFI_INVALID_PARAMETER;
  if (dataSize != 0 && data == nullptr) return EFI_INVALID_PARAMETER;
  if (attributes & ~kKnownAttributes) return EFI_INVALID_PARAMETER;
  if ((attributes & EFI_VARIABLE_RUNTIME_ACCESS) && !(attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS))
    return EFI_INVALID_PARAMETER;
  if (attributes & kUnsupportedAttributes) return EFI_UNSUPPORTED;
  // Attributes of 0 pass because they ask for a deletion, which needs no access bits.
  if (runtimeOnly_ && attributes != 0 && !(attributes & EFI_VARIABLE_RUNTIME_ACCESS)) return EFI_INVALID_PARAMETER;

  const VariableStore::Variable *existing = store_->Find(key, *guid);
  // A hidden variable counts as absent, so deleting it at runtime answers EFI_NOT_FOUND.
  if (existing != nullptr && !Visible(*existing)) existing = nullptr;
  bool append = (attributes & EFI_VARIABLE_APPEND_WRITE) != 0;
  // Append describes the operation, not the variable; it is stripped so that the comparisons with
  // stored attributes hold.
  UINT32 stored = attributes & ~EFI_VARIABLE_APPEND_WRITE;

  // Deletion: no access attributes at all, or no data without an append.
  if (stored == 0 || (dataSize == 0 && !append)) {
    if (existing == nullptr) return EFI_NOT_FOUND;
    // Deleting by empty data needs matching attributes; deleting with no access attributes does
    // not.
    if (stored != 0 && stored != existing->attributes) return EFI_INVALID_PARAMETER;
    store_->Erase(key, *guid);
    return EFI_SUCCESS;
  }
  // Attributes are fixed once a variable exists; changing them takes a deletion first.
  if (existing != nullptr && existing->attributes != stored) return EFI_INVALID_PARAMETER;
  // Appending nothing succeeds without creating a missing variable. Past this point dataSize is
  // nonzero and data is therefore not null.
  if (append && dataSize == 0) return EFI_SUCCESS;

  VariableStore::Variable variable{key, *guid, stored, {}};
  if (append && existing != nullptr) variable.data = existing->data;
  // Testing dataSize first keeps the subtraction from wrapping, and subtracting avoids a sum that
  // could overflow.
  if (dataSize > kMaxVariableBytes || variable.data.size() > kMaxVariableBytes - dataSize) return EFI_OUT_OF_RESOURCES;
  const auto *bytes = static_cast<const uint8_t *>(data);
  variable.data.insert(variable.data.end(), bytes, bytes + dataSize);
  // The name counts towards the limit: four characters and 100 bytes of data make 110.
  uint64_t entryBytes = (key.size() + 1) * sizeof(CHAR16) + variable.data.size();
  if (entryBytes > kMaxVariableBytes) return EFI_OUT_OF_RESOURCES;
  bool nonVolatile = (stored & EFI_VARIABLE_NON_VOLATILE) != 0;
  uint64_t used = store_->BytesUsed(nonVolatile);
  // A replacement frees the old entry. With 500 bytes used and an old entry of 110, the new one is
  // measured against 390. The attribute check above ensures both belong to the same volatile or
  // non-volatile total.
  if (existing != nullptr) used -= (existing->name.size() + 1) * sizeof(CHAR16) + existing->data.size();
  if (used > kStorageBytes || entryBytes > kStorageBytes - used) return EFI_OUT_OF_RESOURCES;
  store_->Put(std::move(variable));
  return EFI_SUCCESS;
}

EFI_STATUS VariableServices::QueryInfo(UINT32 attributes, UINT64 *maxStorage, UINT64 *remainingStorage,
                                       UINT64 *maxVariable) const {
  if (maxStorage == nullptr || remainingStorage == nullptr || maxVariable == nullptr) return EFI_INVALID_PARAMETER;
  // Unlike in Set, attributes of 0 are refused, since they name no kind of storage to report on.
  if (attributes == 0 || (attributes & ~kKnownAttributes)) return EFI_INVALID_PARAMETER;
  if ((attributes & EFI_VARIABLE_RUNTIME_ACCESS) && !(attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS))
    return EFI_INVALID_PARAMETER;
  if (attributes & kUnsupportedAttributes) return EFI_UNSUPPORTED;
  bool nonVolatile = (attributes & EFI_VARIABLE_NON_VOLATILE) != 0;
  *maxStorage = kStorageBytes;
  // Volatile and non-volatile use are counted separately, each against the full kStorageBytes. The
  // remainder stops at 0 rather than wrapping when the store holds more than the limit.
  uint64_t used = store_->BytesUsed(nonVolatile);
  *remainingStorage = used >= kStorageBytes ? 0 : kStorageBytes - used;
  *maxVariable = kMaxVariableBytes;
  return EFI_SUCCESS;
}

}  // namespace host
