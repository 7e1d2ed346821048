// The variable store: what survives a firmware restart. A store outlives any one Firmware
// (share it through FirmwareConfig::variables) and can be saved to and loaded from a file
// for the development runner. Only non-volatile variables are saved or survive a restart.
#pragma once

#include <uefi/Types.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace host {

class VariableStore {
 public:
  struct Variable {
    std::u16string name;
    EFI_GUID guid;
    uint32_t attributes;
    std::vector<uint8_t> data;
  };

  // Null when there is no such variable.
  const Variable *Find(const std::u16string &name, const EFI_GUID &guid) const;
  void Put(Variable variable);
  bool Erase(const std::u16string &name, const EFI_GUID &guid);
  // The variable after (name, guid) in the store's order; the first one for an empty name.
  // Null at the end, or when (name, guid) is not a variable.
  const Variable *Next(const std::u16string &name, const EFI_GUID &guid, bool *known) const;
  std::vector<const Variable *> All() const;
  size_t Count() const { return variables_.size(); }
  // Bytes of names and data held with or without EFI_VARIABLE_NON_VOLATILE.
  size_t BytesUsed(bool nonVolatile) const;

  // What a restart does: every volatile variable goes.
  void DropVolatile();

  // The non-volatile variables, in a small self-describing binary file. Load replaces the
  // store's contents and fails, changing nothing, on a malformed file.
  bool Save(const std::string &path) const;
  bool Load(const std::string &path);

 private:
  using Key = std::pair<std::array<uint8_t, 16>, std::u16string>;
  static Key MakeKey(const std::u16string &name, const EFI_GUID &guid);

  std::map<Key, Variable> variables_;
};

}  // namespace host
