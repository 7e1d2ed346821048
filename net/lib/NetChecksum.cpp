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
// bit for bit the result of the 16-bit word loop. A block that starts at an odd address is
// summed from the next 8-byte boundary, where every byte sits one position off its word: that
// part's folded sum is byte-swapped (a byte swap multiplies by 2^8 modulo 0xFFFF) before the
// leading bytes are added back in.
#include "net/lib/NetChecksum.h"

#include "lib/base/Debug.h"
#include "lib/base/Memory.h"

namespace {

typedef UINT64 __attribute__((may_alias)) AliasWord;

constexpr UINTN kWord = sizeof(UINT64);

// End-around carry down to 16 bits; only 0 folds to 0.
constexpr UINT16 Fold(UINT64 Sum) {
  Sum = (Sum & 0xFFFFFFFFu) + (Sum >> 32);
  Sum = (Sum & 0xFFFFFFFFu) + (Sum >> 32);
  Sum = (Sum & 0xFFFFu) + (Sum >> 16);
  Sum = (Sum & 0xFFFFu) + (Sum >> 16);
  Sum = (Sum & 0xFFFFu) + (Sum >> 16);
  return UINT16(Sum);
}

// Up to 7 bytes as one little-endian value: byte i weighs 2^(8i).
inline UINT64 LoadPartial(const UINT8 *Bytes, UINTN Len) {
  UINT64 value = 0;
  for (UINTN i = 0; i < Len; ++i) value |= UINT64(Bytes[i]) << (8 * i);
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
  s0 += LoadPartial(reinterpret_cast<const UINT8 *>(word), Len);
  return s0 + s1 + s2 + s3;
}

}  // namespace

UINT16 InetSumBlock(const UINT8 *Bytes, UINT32 Len) {
  if (Len == 0) return 0;
  DEBUG_ASSERT(Bytes != nullptr);

  // Leading bytes up to the next 8-byte boundary, weighed from the block start.
  UINTN lead = (kWord - (reinterpret_cast<UINTN>(Bytes) & (kWord - 1))) & (kWord - 1);
  if (lead > Len) lead = Len;
  const UINT64 head = LoadPartial(Bytes, lead);

  UINT64 body = SumAligned(Bytes + lead, Len - lead);
  if ((lead & 1) != 0) body = SwapBytes16(Fold(body));
  return Fold(head + body);
}

UINT16 PktBufInetSum(const NET_BUFFER *Nbuf) {
  DEBUG_ASSERT(Nbuf != nullptr && Nbuf->Signature == NET_BUF_SIGNATURE);
  UINT16 total = 0;
  UINT32 offset = 0;
  for (UINT32 i = 0; i < Nbuf->BlockOpNum; ++i) {
    const NET_BUFFER_BLOCK_OP &view = Nbuf->BlockOp[i];
    if (view.Size == 0) continue;
    // A view at an odd packet offset has its bytes in the other halves of the packet's words.
    UINT16 sum = InetSumBlock(view.Head, view.Size);
    if ((offset & 1) != 0) sum = SwapBytes16(sum);
    total = InetSumAdd(total, sum);
    offset += view.Size;
  }
  return total;
}
