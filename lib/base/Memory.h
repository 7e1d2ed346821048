// Memory fill, copy, compare and scan; unaligned little-endian access; byte-order swaps.
#pragma once

#include <uefi/Types.h>

// Copies correctly between overlapping regions. A length of 0 does nothing. Each returns the
// destination.
VOID *CopyMem(VOID *Destination, const VOID *Source, UINTN Length);
VOID *SetMem(VOID *Buffer, UINTN Length, UINT8 Value);
VOID *SetMem16(VOID *Buffer, UINTN Length, UINT16 Value);  // address and length even
VOID *ZeroMem(VOID *Buffer, UINTN Length);
// Difference of the first unequal bytes as unsigned values; 0 when equal or Length is 0.
INTN CompareMem(const VOID *A, const VOID *B, UINTN Length);
// The first byte equal to Value, or null.
VOID *ScanMem8(const VOID *Buffer, UINTN Length, UINT8 Value);

// Unaligned access, byte by byte, little-endian.
inline UINT16 ReadUnaligned16(const VOID *p) {
  const UINT8 *b = static_cast<const UINT8 *>(p);
  return UINT16(b[0] | (UINT16(b[1]) << 8));
}
inline UINT32 ReadUnaligned32(const VOID *p) {
  const UINT8 *b = static_cast<const UINT8 *>(p);
  return UINT32(b[0]) | (UINT32(b[1]) << 8) | (UINT32(b[2]) << 16) | (UINT32(b[3]) << 24);
}
inline UINT64 ReadUnaligned64(const VOID *p) {
  const UINT8 *b = static_cast<const UINT8 *>(p);
  return UINT64(ReadUnaligned32(b)) | (UINT64(ReadUnaligned32(b + 4)) << 32);
}
inline UINT16 WriteUnaligned16(VOID *p, UINT16 v) {
  UINT8 *b = static_cast<UINT8 *>(p);
  b[0] = UINT8(v);
  b[1] = UINT8(v >> 8);
  return v;
}
inline UINT32 WriteUnaligned32(VOID *p, UINT32 v) {
  UINT8 *b = static_cast<UINT8 *>(p);
  for (int i = 0; i < 4; ++i) b[i] = UINT8(v >> (8 * i));
  return v;
}
inline UINT64 WriteUnaligned64(VOID *p, UINT64 v) {
  UINT8 *b = static_cast<UINT8 *>(p);
  for (int i = 0; i < 8; ++i) b[i] = UINT8(v >> (8 * i));
  return v;
}

constexpr UINT16 SwapBytes16(UINT16 v) { return UINT16((v >> 8) | (v << 8)); }
constexpr UINT32 SwapBytes32(UINT32 v) {
  return (v >> 24) | ((v >> 8) & 0x0000ff00u) | ((v << 8) & 0x00ff0000u) | (v << 24);
}

// Network order (big-endian) to host order and back; both machines we build for are
// little-endian.
constexpr UINT16 NetToHost16(UINT16 v) { return SwapBytes16(v); }
constexpr UINT32 NetToHost32(UINT32 v) { return SwapBytes32(v); }
constexpr UINT16 HostToNet16(UINT16 v) { return SwapBytes16(v); }
constexpr UINT32 HostToNet32(UINT32 v) { return SwapBytes32(v); }

// Big-endian fields of wire records, read and written at any alignment.
inline UINT16 ReadBigEndian16(const VOID *p) { return NetToHost16(ReadUnaligned16(p)); }
inline UINT32 ReadBigEndian32(const VOID *p) { return NetToHost32(ReadUnaligned32(p)); }
inline void WriteBigEndian16(VOID *p, UINT16 v) { WriteUnaligned16(p, HostToNet16(v)); }
inline void WriteBigEndian32(VOID *p, UINT32 v) { WriteUnaligned32(p, HostToNet32(v)); }
