// The wide summation behind the Internet checksum, shared by the short-block path that every
// caller inlines (NetChecksum.h) and the long-block path (NetChecksum.cpp).
//
// RFC 1071 adds 16-bit words with end-around carry. Because 2^16 = 1 (mod 0xFFFF), any
// little-endian group of bytes that starts at an even offset from the block start adds in
// with the same weight as its 16-bit words: an aligned 64-bit word stands for four of them,
// and since 2^64 = 1 (mod 0xFFFF) too, 64-bit words added with end-around carry keep the sum
// modulo 0xFFFF; it is folded to 16 bits once at the end.
//
// The folded result depends only on the value of the whole sum modulo 0xFFFF and on whether
// it is zero (only an all-zero block sums to 0; any other sum folds into 1..0xFFFF), so it is
// bit for bit the result of the 16-bit word loop. A block whose lead up to the next 8-byte
// boundary is odd is summed from that boundary with every byte one position off its word:
// that part's sum is rotated by one byte (which multiplies by 2^8 modulo 2^64 - 1, a multiple
// of 0xFFFF) before the first byte is added back in. Every load is aligned to its size.
#pragma once

#include <uefi/Types.h>

namespace netsum {

typedef UINT64 __attribute__((may_alias)) AliasWord;
typedef UINT32 __attribute__((may_alias)) AliasHalf;
typedef UINT16 __attribute__((may_alias)) AliasQuarter;

inline constexpr UINTN kWord = sizeof(UINT64);

// Blocks of up to this many bytes (headers and most control messages) are summed inline,
// word by word.
inline constexpr UINT32 kShortBlock = 64;

constexpr UINT64 RotateRight64(UINT64 Value, unsigned Count) { return (Value >> Count) | (Value << (64 - Count)); }
constexpr UINT32 RotateRight32(UINT32 Value, unsigned Count) { return (Value >> Count) | (Value << (32 - Count)); }

// End-around carry down to 16 bits; only 0 folds to 0. A value added to itself rotated by
// half its width holds, in its upper half, its two halves added with end-around carry.
constexpr UINT16 Fold(UINT64 Sum) {
  const UINT32 sum32 = UINT32((Sum + RotateRight64(Sum, 32)) >> 32);
  return UINT16((sum32 + RotateRight32(sum32, 16)) >> 16);
}

// 64-bit one's-complement addition: the carry out comes back in at the bottom, and the
// result is 0 only when both are.
constexpr UINT64 AddWide(UINT64 A, UINT64 B) {
  const UINT64 sum = A + B;
  return sum + (sum < A ? 1 : 0);
}

// Moves every byte one position up in its word: a rotation by 8 multiplies by 2^8 modulo
// 2^64 - 1 and keeps a non-zero value non-zero.
constexpr UINT64 SwapWide(UINT64 Sum) { return (Sum << 8) | (Sum >> 56); }

inline UINT64 Load32(const UINT8 *Bytes) { return *reinterpret_cast<const AliasHalf *>(Bytes); }
inline UINT64 Load16(const UINT8 *Bytes) { return *reinterpret_cast<const AliasQuarter *>(Bytes); }

// The last Len (< 8) bytes of a block, from an 8-byte boundary, as at most one 4-, 2- and
// 1-byte load each. Each piece starts at an even offset and so adds in unshifted.
inline UINT64 SumTail(const UINT8 *Bytes, UINTN Len) {
  if (Len == 0) return 0;
  UINT64 sum = (Len & 1) != 0 ? Bytes[Len & 6] : 0;
  if ((Len & 4) != 0) sum += Load32(Bytes);
  if ((Len & 2) != 0) sum += Load16(Bytes + (Len & 4));
  return sum;
}

// Len (<= kShortBlock) bytes from an 8-byte aligned address: each word one addition and one
// carry, in two accumulators, in straight runs picked by the bits of the length.
inline UINT64 SumShortWords(const UINT8 *Bytes, UINTN Len) {
  static_assert(kShortBlock == 64);
  const auto *word = reinterpret_cast<const AliasWord *>(Bytes);
  UINT64 s0 = 0;
  UINT64 s1 = 0;
  if ((Len & 64) != 0) {
    s0 = AddWide(AddWide(AddWide(word[0], word[2]), word[4]), word[6]);
    s1 = AddWide(AddWide(AddWide(word[1], word[3]), word[5]), word[7]);
    return AddWide(s0, s1);
  }
  if ((Len & 32) != 0) {
    s0 = AddWide(word[0], word[2]);
    s1 = AddWide(word[1], word[3]);
    word += 4;
  }
  if ((Len & 16) != 0) {
    s0 = AddWide(s0, word[0]);
    s1 = AddWide(s1, word[1]);
    word += 2;
  }
  if ((Len & 8) != 0) s0 = AddWide(s0, *word++);
  return AddWide(AddWide(s0, s1), SumTail(reinterpret_cast<const UINT8 *>(word), Len & (kWord - 1)));
}

// Len bytes from any address, the part from the first 8-byte boundary on summed by Body:
// congruent to their 16-bit word sum modulo 0xFFFF, and 0 only when every byte is.
template <UINT64 (*Body)(const UINT8 *, UINTN)>
inline UINT64 SumAt(const UINT8 *Bytes, UINT32 Len) {
  // A block that ends before the next boundary is short and summed bytewise.
  const UINTN lead = (kWord - (reinterpret_cast<UINTN>(Bytes) & (kWord - 1))) & (kWord - 1);
  if (lead >= Len) {
    UINT64 sum = 0;
    for (UINT32 i = 0; i < Len; ++i) sum += UINT64(Bytes[i]) << (8 * (i & 1));
    return sum;
  }

  const UINT8 *body = Bytes + lead;
  UINT64 sum = Body(body, Len - lead);
  // The leading 2- and 4-byte pieces have the parity of the boundary: an odd lead puts them
  // and the body one byte off their words and leaves only the first byte in place.
  if (lead == 0) return sum;
  const UINTN odd = lead & 1;
  if ((lead & 2) != 0) sum = AddWide(sum, Load16(Bytes + odd));
  if ((lead & 4) != 0) sum = AddWide(sum, Load32(body - 4));
  return odd != 0 ? AddWide(Bytes[0], SwapWide(sum)) : sum;
}

// Blocks longer than kShortBlock (NetChecksum.cpp).
UINT64 SumLong(const UINT8 *Bytes, UINT32 Len);

inline UINT64 SumBlock(const UINT8 *Bytes, UINT32 Len) {
  return Len <= kShortBlock ? SumAt<SumShortWords>(Bytes, Len) : SumLong(Bytes, Len);
}

}  // namespace netsum
