// Multi-byte fields of wire headers: big-endian bytes at any alignment, read and written only
// through Get and Set, so a header record may lie over any byte of a frame and a field can
// never be used without its byte order converted.
#pragma once

#include <uefi/Types.h>

struct NET_BE16 {
  UINT8 Bytes[2];
  constexpr UINT16 Get() const { return UINT16((UINT16(Bytes[0]) << 8) | Bytes[1]); }
  constexpr void Set(UINT16 Value) {
    Bytes[0] = UINT8(Value >> 8);
    Bytes[1] = UINT8(Value);
  }
  // Stores the complement of a folded sum as NetChecksum computes it: it reads words in the
  // processor's (little-endian) order, so the sum's bytes go in as they lie in memory.
  constexpr void SetChecksum(UINT16 Sum) {
    Bytes[0] = UINT8(Sum);
    Bytes[1] = UINT8(Sum >> 8);
  }
};
static_assert(sizeof(NET_BE16) == 2 && alignof(NET_BE16) == 1);

struct NET_BE32 {
  UINT8 Bytes[4];
  constexpr UINT32 Get() const {
    return (UINT32(Bytes[0]) << 24) | (UINT32(Bytes[1]) << 16) | (UINT32(Bytes[2]) << 8) | Bytes[3];
  }
  constexpr void Set(UINT32 Value) {
    for (int i = 0; i < 4; ++i) Bytes[i] = UINT8(Value >> (24 - 8 * i));
  }
};
static_assert(sizeof(NET_BE32) == 4 && alignof(NET_BE32) == 1);

// A header record over the first bytes of Bytes. The caller has checked that they are there;
// every member of a wire record is bytes, so any address will do.
template <typename Header>
const Header *WireHeaderAt(const UINT8 *Bytes) {
  static_assert(alignof(Header) == 1, "wire records are made of bytes");
  return reinterpret_cast<const Header *>(Bytes);
}
template <typename Header>
Header *WireHeaderAt(UINT8 *Bytes) {
  static_assert(alignof(Header) == 1, "wire records are made of bytes");
  return reinterpret_cast<Header *>(Bytes);
}
