// The Internet checksum (RFC 1071): the 16-bit one's-complement sum of 16-bit words.
//
// Words are read in the processor's (little-endian) byte order, so a sum stored in memory
// unchanged is already in network byte order and is never swapped. Results are folded but
// not complemented: a checksum field gets the complement of the sum taken with the field zero,
// and data with a correct checksum field sums to 0xFFFF.
#pragma once

#include <uefi/Types.h>

#include "lib/base/Debug.h"
#include "net/lib/NetBuffer.h"
#include "net/lib/NetChecksumWide.h"

// The folded sum of Len bytes; an odd last byte counts as the low byte of a word whose high
// byte is zero. Any start address and length; 0 for Len 0. Short blocks are summed inline,
// so a header's checksum costs no call.
inline UINT16 InetSumBlock(const UINT8 *Bytes, UINT32 Len) {
  DEBUG_ASSERT(Bytes != nullptr || Len == 0);
  return netsum::Fold(netsum::SumBlock(Bytes, Len));
}

// One's-complement addition of two folded sums.
constexpr UINT16 InetSumAdd(UINT16 Sum1, UINT16 Sum2) {
  const UINT32 sum = UINT32(Sum1) + Sum2;
  return UINT16(sum > 0xFFFF ? (sum & 0xFFFF) + 1 : sum);
}

// The folded sum over every data byte of Nbuf, in packet order, each view summed in place.
UINT16 PktBufInetSum(const NET_BUFFER *Nbuf);
