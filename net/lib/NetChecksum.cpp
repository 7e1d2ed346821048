// The Internet checksum over long blocks and over packet buffers (the summation is explained
// in NetChecksumWide.h).
#include "net/lib/NetChecksum.h"

#include "lib/base/Debug.h"

namespace netsum {

namespace {

constexpr UINT64 Halves(UINT64 Word) { return (Word & 0xFFFFFFFFu) + (Word >> 32); }

// Len bytes from an 8-byte aligned address: the 32-bit halves of 64-bit words in four
// accumulators, which keep the adders busy without waiting on carries and cannot overflow
// below 2^31 loads (16 GiB); a block is at most 4 GiB.
UINT64 SumLongWords(const UINT8 *Bytes, UINTN Len) {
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
  s0 += SumTail(reinterpret_cast<const UINT8 *>(word), Len);
  return s0 + s1 + s2 + s3;
}

}  // namespace

UINT64 SumLong(const UINT8 *Bytes, UINT32 Len) { return SumAt<SumLongWords>(Bytes, Len); }

}  // namespace netsum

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
    UINT64 sum = netsum::SumBlock(view.Head, view.Size);
    if ((offset & 1) != 0) sum = netsum::SwapWide(sum);
    total = netsum::AddWide(total, sum);
    offset += view.Size;
  }
  return netsum::Fold(total);
}
