// Byte builders for the host HII tests: packages, string blocks and package lists, and
// exact-size heap copies so AddressSanitizer sees any read past the input.
#pragma once

#include <uefi/Uefi.h>
#include <uefi/protocol/HiiPackage.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace hii_bytes {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes &b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void Put32(Bytes &b, uint32_t v) {
  Put16(b, uint16_t(v));
  Put16(b, uint16_t(v >> 16));
}
inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// UCS-2 text with its terminator.
inline Bytes Ucs2(const std::u16string &text) {
  Bytes out;
  for (char16_t c : text) Put16(out, c);
  Put16(out, 0);
  return out;
}
inline Bytes Block(uint8_t type, Bytes body = {}) { return Cat({{type}, body}); }
inline Bytes Ucs2Block(const std::u16string &text) { return Block(EFI_HII_SIBT_STRING_UCS2, Ucs2(text)); }

// A package: header word (length, type) then Body.
inline Bytes Package(uint8_t type, const Bytes &body) {
  Bytes out;
  Put32(out, uint32_t(body.size() + 4) | (uint32_t(type) << 24));
  return Cat({out, body});
}

// A string package of Language whose blocks are Blocks (the end block is not added).
inline Bytes StringPackage(const std::string &language, const Bytes &blocks, uint16_t languageName = 1) {
  const uint32_t headerSize = uint32_t(EFI_HII_STRING_PACKAGE_FIXED_SIZE + language.size() + 1);
  Bytes body;
  Put32(body, headerSize);
  Put32(body, headerSize);
  body.resize(body.size() + 32, 0);  // language window
  Put16(body, languageName);
  body.insert(body.end(), language.begin(), language.end());
  body.push_back(0);
  body.insert(body.end(), blocks.begin(), blocks.end());
  return Package(EFI_HII_PACKAGE_STRINGS, body);
}

inline Bytes EndPackage() { return Package(EFI_HII_PACKAGE_END, {}); }

// A package list: GUID, total length, the packages as given (add EndPackage() yourself).
inline Bytes List(const EFI_GUID &guid, std::initializer_list<Bytes> packages) {
  Bytes out(reinterpret_cast<const uint8_t *>(&guid), reinterpret_cast<const uint8_t *>(&guid) + sizeof(guid));
  Bytes body = Cat(packages);
  Put32(out, uint32_t(20 + body.size()));
  return Cat({out, body});
}

// A heap block of exactly Data's size.
struct Exact {
  explicit Exact(const Bytes &data) : size(data.size()), bytes(new uint8_t[data.size()]) {
    std::memcpy(bytes.get(), data.data(), data.size());
  }
  const EFI_HII_PACKAGE_LIST_HEADER *List() const {
    return reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(bytes.get());
  }
  size_t size;
  std::unique_ptr<uint8_t[]> bytes;
};

// A UTF-16 text in a heap block of exactly its characters and terminator.
struct ExactText {
  explicit ExactText(const std::u16string &text) : chars(new char16_t[text.size() + 1]) {
    std::memcpy(chars.get(), text.c_str(), (text.size() + 1) * sizeof(char16_t));
  }
  const CHAR16 *c_str() const { return chars.get(); }
  std::unique_ptr<char16_t[]> chars;
};

// A small deterministic generator for mutation loops.
struct Lcg {
  uint64_t state;
  uint32_t Next(uint32_t bound) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t((state >> 33) % bound);
  }
};

}  // namespace hii_bytes
