// Byte fixtures for the device-path tests: a node builder and helpers that turn pool
// results into std:: values (and free them).
#pragma once

#include <uefi/Uefi.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "lib/base/Pool.h"

namespace dptest {

using Bytes = std::vector<uint8_t>;

// One node, fields appended little-endian; Length is filled in on conversion.
//   Node(1, 1).U8(0).U8(0x1f)  ->  01 01 06 00 00 1F
class Node {
 public:
  Node(uint8_t type, uint8_t subType) : bytes_{type, subType, 0, 0} {}

  Node &U8(uint8_t v) { return Raw({v}); }
  Node &U16(uint16_t v) { return Le(v, 2); }
  Node &U32(uint32_t v) { return Le(v, 4); }
  Node &U64(uint64_t v) { return Le(v, 8); }
  Node &Raw(std::initializer_list<uint8_t> v) {
    bytes_.insert(bytes_.end(), v);
    return *this;
  }
  Node &Fill(size_t count, uint8_t v) {
    bytes_.insert(bytes_.end(), count, v);
    return *this;
  }
  Node &Guid(const EFI_GUID &g) {
    const auto *p = reinterpret_cast<const uint8_t *>(&g);
    bytes_.insert(bytes_.end(), p, p + sizeof(g));
    return *this;
  }
  // ASCII characters, with a terminator unless told otherwise.
  Node &Ascii(const char *s, bool terminate = true) {
    for (; *s != 0; ++s) bytes_.push_back(uint8_t(*s));
    if (terminate) bytes_.push_back(0);
    return *this;
  }
  // UTF-16 characters, little-endian, with a terminator unless told otherwise.
  Node &Utf16(const char16_t *s, bool terminate = true) {
    for (; *s != 0; ++s) Le(*s, 2);
    if (terminate) Le(0, 2);
    return *this;
  }

  operator Bytes() const {
    Bytes b = bytes_;
    b[2] = uint8_t(b.size());
    b[3] = uint8_t(b.size() >> 8);
    return b;
  }

 private:
  Node &Le(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) bytes_.push_back(uint8_t(v >> (8 * i)));
    return *this;
  }
  Bytes bytes_;
};

inline const Bytes kEnd = {0x7f, 0xff, 0x04, 0x00};
inline const Bytes kEndInstance = {0x7f, 0x01, 0x04, 0x00};

// The nodes one after the other, then the end node.
inline Bytes Path(std::initializer_list<Bytes> nodes) {
  Bytes b;
  for (const Bytes &n : nodes) b.insert(b.end(), n.begin(), n.end());
  b.insert(b.end(), kEnd.begin(), kEnd.end());
  return b;
}

inline const EFI_DEVICE_PATH_PROTOCOL *AsPath(const Bytes &b) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(b.data());
}

// The bytes of a pool path of the given size, freeing it.
inline Bytes TakeBytes(EFI_DEVICE_PATH_PROTOCOL *path, size_t size) {
  if (path == nullptr) return {};
  const auto *p = reinterpret_cast<const uint8_t *>(path);
  Bytes b(p, p + size);
  PoolFree(path);
  return b;
}

// A pool UTF-16 string as ASCII (other characters as \uXXXX), freeing it; "<null>" for null.
inline std::string TakeText(CHAR16 *text) {
  if (text == nullptr) return "<null>";
  std::string s;
  for (const CHAR16 *c = text; *c != 0; ++c) {
    if (*c >= 0x20 && *c < 0x7f) {
      s.push_back(char(*c));
    } else {
      static const char digits[] = "0123456789abcdef";
      s += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) s.push_back(digits[(*c >> shift) & 0xf]);
    }
  }
  PoolFree(text);
  return s;
}

inline const EFI_GUID kTestGuid = {0x12345678, 0x9abc, 0xdef0, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}};
inline const char *const kTestGuidText = "12345678-9ABC-DEF0-0102-030405060708";

}  // namespace dptest
