// The Internet checksum, summed wide.
//
// RFC 1071 adds 16-bit words with end-around carry. Because 2^16 = 1 (mod 0xFFFF), any
// little-endian group of bytes that starts at an even offset from the block start adds in
// with the same weight as its 16-bit words: a 32-bit half of an aligned 64-bit load stands
// for two words. So the block is summed as 32-bit halves into four 64-bit accumulators, and
// all the carries are folded once at the end. Each 64-bit load adds less than 2^33, so an
// accumulator cannot overflow below 2^31 loads (16 GiB); a block is at most 4 GiB.
//
// The folded result depends only on the value of the whole sum modulo 0xFFFF and on whether
// it is zero (only an all-zero block sums to 0; any other sum folds into 1..0xFFFF), so it is
// bit for bit the result of the 16-bit word loop. A block whose lead up to the next 8-byte
// boundary is odd is summed from that boundary with every byte one position off its word:
// that part's sum is rotated by one byte (which multiplies by 2^8 modulo 2^64 - 1, a multiple
// of 0xFFFF) before the leading bytes are added back in. A buffer's view at an odd packet
// offset is rotated the same way.
#include "net/lib/NetChecksum.h"

#include "lib/base/Debug.h"
#include "lib/base/Memory.h"

namespace {

typedef UINT64 __attribute__((may_alias)) AliasWord;

constexpr UINTN kWord = sizeof(UINT64);

// End-around carry down to 16 bits; only 0 folds to 0.
constexpr UINT16 Fold(UINT64 Sum) {
  Sum = (Sum & 0xFFFFFFFFu) + (Sum >> 32);  // < 2^33
  Sum = (Sum & 0xFFFFFFFFu) + (Sum >> 32);  // < 2^32
  Sum = (Sum & 0xFFFFu) + (Sum >> 16);      // < 2^17
  Sum = (Sum & 0xFFFFu) + (Sum >> 16);      // <= 0xFFFF
  return UINT16(Sum);
}

// 64-bit one's-complement addition: the carry out (2^64 = 1 modulo 0xFFFF) comes back in at
// the bottom, and the result is 0 only when both are.
constexpr UINT64 AddWide(UINT64 A, UINT64 B) {
  const UINT64 sum = A + B;
  return sum + (sum < A ? 1 : 0);
}

// Moves every byte one position up in its word: a rotation by 8 multiplies by 2^8 modulo
// 2^64 - 1, a multiple of 0xFFFF, and keeps a non-zero value non-zero.
constexpr UINT64 SwapWide(UINT64 Sum) { return (Sum << 8) | (Sum >> 56); }

typedef UINT32 __attribute__((may_alias)) AliasHalf;
typedef UINT16 __attribute__((may_alias)) AliasQuarter;

// Up to 7 bytes from an 8-byte aligned address as one little-endian value (byte i weighs
// 2^(8i)), read as at most one aligned 4-, 2- and 1-byte load each.
inline UINT64 LoadTail(const UINT8 *Bytes, UINTN Len) {
  UINT64 value = 0;
  UINTN at = 0;
  if ((Len & 4) != 0) {
    value = *reinterpret_cast<const AliasHalf *>(Bytes);
    at = 4;
  }
  if ((Len & 2) != 0) {
    value |= UINT64(*reinterpret_cast<const AliasQuarter *>(Bytes + at)) << (8 * at);
    at += 2;
  }
  if ((Len & 1) != 0) value |= UINT64(Bytes[at]) << (8 * at);
  return value;
}

// The Len (< 8) bytes before the next 8-byte boundary, which is Bytes + Len, as one
// little-endian value, read as at most one aligned 1-, 2- and 4-byte load each.
inline UINT64 LoadLead(const UINT8 *Bytes, UINTN Len) {
  UINT64 value = 0;
  UINTN at = 0;
  if ((Len & 1) != 0) {
    value = Bytes[0];
    at = 1;
  }
  if ((Len & 2) != 0) {
    value |= UINT64(*reinterpret_cast<const AliasQuarter *>(Bytes + at)) << (8 * at);
    at += 2;
  }
  if ((Len & 4) != 0) value |= UINT64(*reinterpret_cast<const AliasHalf *>(Bytes + at)) << (8 * at);
  return value;
}

constexpr UINT64 Halves(UINT64 Word) { return (Word & 0xFFFFFFFFu) + (Word >> 32); }

// The unfolded sum of Len bytes from an 8-byte aligned address.
UINT64 SumAligned(const UINT8 *Bytes, UINTN Len) {
  const auto *word = reinterpret_cast<const AliasWord *>(Bytes);
  UINT64 s0 = 0;
  UINT64 s1 = 0;
  UINT64 s2 = 0;
  UINT64 s3 = 0;
  for (; Len >= 4 * kWord; Len -= 4 * kWord, word += 4) {
    s0 += Halves(word[0]);
    s1 += Halves(word[1]);
    s2 += Halves(word[2]);
    s3 += Halves(word[3]);
  }
  for (; Len >= kWord; Len -= kWord, ++word) s0 += Halves(*word);
  s0 += LoadTail(reinterpret_cast<const UINT8 *>(word), Len);
  return s0 + s1 + s2 + s3;
}

// Len bytes summed wide: congruent to their 16-bit word sum modulo 0xFFFF, and 0 only when
// every byte is.
UINT64 SumWide(const UINT8 *Bytes, UINT32 Len) {
  // A block that ends before the next 8-byte boundary is short and summed bytewise.
  const UINTN lead = (kWord - (reinterpret_cast<UINTN>(Bytes) & (kWord - 1))) & (kWord - 1);
  if (lead >= Len) {
    UINT64 sum = 0;
    for (UINT32 i = 0; i < Len; ++i) sum += UINT64(Bytes[i]) << (8 * (i & 1));
    return sum;
  }

  // The leading bytes are weighed from the block start, the aligned rest from the boundary,
  // which is off by one byte when the lead is odd.
  UINT64 body = SumAligned(Bytes + lead, Len - lead);
  if ((lead & 1) != 0) body = SwapWide(body);
  return AddWide(LoadLead(Bytes, lead), body);
}

}  // namespace

UINT16 InetSumBlock(const UINT8 *Bytes, UINT32 Len) {
  if (Len == 0) return 0;
  DEBUG_ASSERT(Bytes != nullptr);
  return Fold(SumWide(Bytes, Len));
}

// Equal to adding each view's folded sum with InetSumAdd, byte-swapped for views at odd
// packet offsets, but folded once at the end.
UINT16 PktBufInetSum(const NET_BUFFER *Nbuf) {
  DEBUG_ASSERT(Nbuf != nullptr && Nbuf->Signature == NET_BUF_SIGNATURE);
  UINT64 total = 0;
  UINT32 offset = 0;
  for (UINT32 i = 0; i < Nbuf->BlockOpNum; ++i) {
    const NET_BUFFER_BLOCK_OP &view = Nbuf->BlockOp[i];
    if (view.Size == 0) continue;
    // A view at an odd packet offset has its bytes in the other halves of the packet's words.
    UINT64 sum = SumWide(view.Head, view.Size);
    if ((offset & 1) != 0) sum = SwapWide(sum);
    total = AddWide(total, sum);
    offset += view.Size;
  }
  return Fold(total);
}
