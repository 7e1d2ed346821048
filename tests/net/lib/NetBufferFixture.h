// Shared pieces of the packet buffer tests: lent storage with a counting release callback,
// buffers over it with chosen view sizes, and readers of a buffer's views and bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "net/lib/NetBuffer.h"
#include "tests/support/FirmwareTest.h"

namespace nettest {

// Storage a caller lends to a buffer (host memory, not the pool), and how often it came back.
struct Lender {
  explicit Lender(size_t len, UINT8 first = 1) : bytes(len) { std::iota(bytes.begin(), bytes.end(), first); }
  bool Owns(const UINT8 *p) const { return p >= bytes.data() && p < bytes.data() + bytes.size(); }
  // True when [p, p + len) lies inside the lent storage.
  bool OwnsRange(const UINT8 *p, size_t len) const { return Owns(p) && len <= size_t(bytes.data() + bytes.size() - p); }

  std::vector<UINT8> bytes;
  int released = 0;
};

inline VOID EFIAPI CountRelease(VOID *Arg) { ++static_cast<Lender *>(Arg)->released; }

// Fragments over consecutive pieces of the lender's storage.
inline std::vector<NET_FRAG_DESC> Fragments(Lender &lender, const std::vector<UINT32> &sizes) {
  std::vector<NET_FRAG_DESC> frags;
  UINT32 at = 0;
  for (UINT32 size : sizes) {
    frags.push_back({size, lender.bytes.data() + at});
    at += size;
  }
  EXPECT_LE(at, lender.bytes.size());
  return frags;
}

// A buffer whose views are exactly `sizes` over the lender's storage, data bytes 1, 2, 3...
inline NET_BUFFER *Wrap(Lender &lender, const std::vector<UINT32> &sizes, UINT32 headRoom = 0) {
  const std::vector<NET_FRAG_DESC> frags = Fragments(lender, sizes);
  return PktBufWrapFragments(frags.data(), UINT32(frags.size()), headRoom, 0, CountRelease, &lender);
}

inline std::vector<UINT32> ViewSizes(const NET_BUFFER *nbuf) {
  std::vector<UINT32> sizes;
  for (UINT32 i = 0; i < nbuf->BlockOpNum; ++i) sizes.push_back(nbuf->BlockOp[i].Size);
  return sizes;
}

inline std::vector<UINT8> DataOf(const NET_BUFFER *nbuf) {
  std::vector<UINT8> data(nbuf->TotalSize);
  if (data.empty()) return data;
  EXPECT_EQ(PktBufCopyOut(nbuf, 0, nbuf->TotalSize, data.data()), nbuf->TotalSize);
  return data;
}

// The view invariant and the TotalSize sum, for every view.
inline ::testing::AssertionResult ViewsConsistent(const NET_BUFFER *nbuf) {
  UINT64 total = 0;
  for (UINT32 i = 0; i < nbuf->BlockOpNum; ++i) {
    const NET_BUFFER_BLOCK_OP &v = nbuf->BlockOp[i];
    if (!(v.BlockStart <= v.Head && v.Head <= v.Tail && v.Tail <= v.BlockTail) || UINTN(v.Tail - v.Head) != v.Size)
      return ::testing::AssertionFailure() << "view " << i << " is broken";
    total += v.Size;
  }
  if (total != nbuf->TotalSize) return ::testing::AssertionFailure() << "TotalSize " << nbuf->TotalSize << " != " << total;
  return ::testing::AssertionSuccess();
}

class NetBufferTest : public FirmwareTest {
 protected:
  size_t Outstanding() const { return fw.OutstandingAllocations().size(); }
  uint64_t Attempts() { return fw.Allocations().Attempts(); }
};

}  // namespace nettest
