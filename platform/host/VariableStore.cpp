/*
 * Keeps variables in a map sorted by GUID bytes, then by name, and moves the non-volatile ones to
 * and from a flat file whose integers are low byte first. MakeKey builds the key for lookup,
 * insertion, removal and loading, so a record is filed under its own name and GUID. Find, Next and
 * All hand out pointers into the map; these last until their entry is erased or Load replaces the
 * map. Put applies no size or access limits.
 */
#include "platform/host/VariableStore.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include <uefi/SystemTable.h>

namespace host {

namespace {

constexpr char kMagic[8] = {'T', 'H', 'F', 'V', 'A', 'R', 'S', '1'};
// Bounds that a stored record may not exceed; the firmware enforces far smaller ones.
constexpr uint32_t kMaxStoredName = 4096;     // characters
constexpr uint32_t kMaxStoredData = 1u << 24;  // bytes

void Append32(std::vector<uint8_t> &out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

struct Reader {
  const std::vector<uint8_t> &bytes;
  size_t at = 0;
  bool Take(void *out, size_t n) {
    // at never passes the end, so the subtraction cannot wrap, whereas at + n could for a huge n.
    // A refused read leaves at where it was.
    if (n > bytes.size() - at) return false;
    std::memcpy(out, bytes.data() + at, n);
    at += n;
    return true;
  }
  bool Take32(uint32_t *v) {
    uint8_t b[4];
    if (!Take(b, 4)) return false;
    *v = uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
    return true;
  }
};

}  // namespace

VariableStore::Key VariableStore::MakeKey(const std::u16string &name, const EFI_GUID &guid) {
  Key key;
  std::memcpy(key.first.data(), &guid, 16);
  key.second = name;
  return key;
}

const VariableStore::Variable *VariableStore::Find(const std::u16string &name, const EFI_GUID &guid) const {
  auto it = variables_.find(MakeKey(name, guid));
  return it == variables_.end() ? nullptr : &it->second;
}

void VariableStore::Put(Variable variable) {
  // Built before the move, which may empty the variable's name. An existing entry is overwritten
  // whole, attributes included; no data is merged or appended.
  Key key = MakeKey(variable.name, variable.guid);
  variables_[key] = std::move(variable);
}

bool VariableStore::Erase(const std::u16string &name, const EFI_GUID &guid) {
  return variables_.erase(MakeKey(name, guid)) != 0;
}

const VariableStore::Variable *VariableStore::Next(const std::u16string &name, const EFI_GUID &guid,
                                                   bool *known) const {
  *known = true;
  // An empty store answers null with known still true: that is the end of the list, not an unknown
  // name.
  if (name.empty()) return variables_.empty() ? nullptr : &variables_.begin()->second;
  auto it = variables_.find(MakeKey(name, guid));
  if (it == variables_.end()) {
    *known = false;
    return nullptr;
  }
  ++it;
  return it == variables_.end() ? nullptr : &it->second;
}

std::vector<const VariableStore::Variable *> VariableStore::All() const {
  std::vector<const Variable *> out;
  for (const auto &entry : variables_) out.push_back(&entry.second);
  return out;
}

// Counts the terminator that the stored name lacks: a name of 8 characters with 6 data bytes makes
// (8 + 1) * 2 + 6 = 24.
size_t VariableStore::BytesUsed(bool nonVolatile) const {
  size_t total = 0;
  for (const auto &[key, variable] : variables_)
    if (((variable.attributes & EFI_VARIABLE_NON_VOLATILE) != 0) == nonVolatile)
      total += (variable.name.size() + 1) * sizeof(char16_t) + variable.data.size();
  return total;
}

void VariableStore::DropVolatile() {
  for (auto it = variables_.begin(); it != variables_.end();)
    it = (it->second.attributes & EFI_VARIABLE_NON_VOLATILE) ? std::next(it) : variables_.erase(it);
}

// A 12-byte header (magic, record count) comes first, then 28 fixed bytes, name and data per
// record, names without a terminator. One variable with an 8-character name and 6 data bytes gives
// 12 + 28 + 16 + 6 = 62 bytes.
bool VariableStore::Save(const std::string &path) const {
  std::vector<uint8_t> out(std::begin(kMagic), std::end(kMagic));
  std::vector<const Variable *> saved;
  for (const auto &entry : variables_)
    if (entry.second.attributes & EFI_VARIABLE_NON_VOLATILE) saved.push_back(&entry.second);
  Append32(out, uint32_t(saved.size()));
  for (const Variable *v : saved) {
    const auto *guid = reinterpret_cast<const uint8_t *>(&v->guid);
    out.insert(out.end(), guid, guid + 16);
    Append32(out, v->attributes);
    Append32(out, uint32_t(v->name.size()));
    Append32(out, uint32_t(v->data.size()));
    for (char16_t c : v->name) {
      out.push_back(uint8_t(c));
      out.push_back(uint8_t(c >> 8));
    }
    out.insert(out.end(), v->data.begin(), v->data.end());
  }
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char *>(out.data()), std::streamsize(out.size()));
  return bool(file);
}

bool VariableStore::Load(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  Reader in{bytes};
  char magic[8];
  uint32_t count = 0;
  if (!in.Take(magic, 8) || std::memcmp(magic, kMagic, 8) != 0 || !in.Take32(&count)) return false;
  std::map<Key, Variable> loaded;
  for (uint32_t i = 0; i < count; ++i) {
    Variable v;
    uint32_t nameLength = 0, dataLength = 0;
    if (!in.Take(&v.guid, 16) || !in.Take32(&v.attributes) || !in.Take32(&nameLength) || !in.Take32(&dataLength))
      return false;
    // Both lengths are checked before either sizes a buffer. An empty name is refused because Next
    // takes it to mean the start of the list.
    if (nameLength == 0 || nameLength > kMaxStoredName || dataLength > kMaxStoredData) return false;
    if (!(v.attributes & EFI_VARIABLE_NON_VOLATILE)) return false;
    for (uint32_t c = 0; c < nameLength; ++c) {
      uint8_t b[2];
      if (!in.Take(b, 2)) return false;
      v.name.push_back(char16_t(b[0] | (b[1] << 8)));
    }
    v.data.resize(dataLength);
    if (dataLength != 0 && !in.Take(v.data.data(), dataLength)) return false;
    Key key = MakeKey(v.name, v.guid);
    // When a name and GUID occur twice in the file, the later record wins.
    loaded[key] = std::move(v);
  }
  // Leftover bytes make the file malformed. variables_ is untouched up to here, so every earlier
  // return keeps the old contents.
  if (in.at != bytes.size()) return false;
  variables_ = std::move(loaded);
  return true;
}

}  // namespace host
