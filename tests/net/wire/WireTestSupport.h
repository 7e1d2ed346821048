// Byte fixtures for the wire tests: hexadecimal text to bytes, and copies in heap blocks of
// exactly their size, so that a parser reading one byte too far is an AddressSanitizer report.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "net/lib/NetDrop.h"

inline void PrintTo(NET_DROP_REASON Reason, std::ostream *Out) { *Out << NetDropReasonText(Reason); }

namespace wiretest {

using Bytes = std::vector<UINT8>;

// "45 00 00 1c" or "4500001c": pairs of hexadecimal digits, white space ignored.
inline Bytes Hex(const std::string &text) {
  Bytes out;
  std::string digits;
  for (char c : text)
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(UINT8(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A copy in a block of exactly its size (one byte for an empty one, never read).
class Exact {
 public:
  explicit Exact(const Bytes &bytes) : size_(UINT32(bytes.size())), block_(new UINT8[bytes.empty() ? 1 : bytes.size()]) {
    if (!bytes.empty()) std::memcpy(block_.get(), bytes.data(), bytes.size());
  }
  const UINT8 *Data() const { return block_.get(); }
  UINT32 Size() const { return size_; }

 private:
  UINT32 size_;
  std::unique_ptr<UINT8[]> block_;
};

// A copy of Bytes with the byte at At replaced by Value.
inline Bytes With(Bytes bytes, size_t At, UINT8 Value) {
  bytes.at(At) = Value;
  return bytes;
}

// The first Length bytes of Bytes.
inline Bytes Prefix(const Bytes &bytes, size_t Length) { return Bytes(bytes.begin(), bytes.begin() + Length); }

}  // namespace wiretest
