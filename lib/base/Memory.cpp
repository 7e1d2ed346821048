#include "lib/base/Memory.h"

#include "lib/base/Debug.h"

namespace {

// Word access to memory of any declared type.
typedef UINT64 __attribute__((may_alias)) AliasWord;
typedef UINT16 __attribute__((may_alias)) AliasHalf;

constexpr UINTN kWord = sizeof(UINT64);

// Forwards: when both addresses share their offset within a word, the bytes up to the next
// word boundary go one by one, then whole words, then the tail.
void CopyForwards(UINT8 *d, const UINT8 *s, UINTN n) {
  if (((reinterpret_cast<UINTN>(d) ^ reinterpret_cast<UINTN>(s)) & (kWord - 1)) == 0) {
    while (n > 0 && (reinterpret_cast<UINTN>(d) & (kWord - 1)) != 0) {
      *d++ = *s++;
      --n;
    }
    auto *dw = reinterpret_cast<AliasWord *>(d);
    auto *sw = reinterpret_cast<const AliasWord *>(s);
    // Four words a turn: a kernel image of tens of MiB is moved with a quarter of the loop's
    // overhead, which is what an emulated processor spends most of its time on.
    for (; n >= 4 * kWord; n -= 4 * kWord, dw += 4, sw += 4) {
      const UINT64 w0 = sw[0], w1 = sw[1], w2 = sw[2], w3 = sw[3];
      dw[0] = w0;
      dw[1] = w1;
      dw[2] = w2;
      dw[3] = w3;
    }
    for (; n >= kWord; n -= kWord) *dw++ = *sw++;
    d = reinterpret_cast<UINT8 *>(dw);
    s = reinterpret_cast<const UINT8 *>(sw);
  }
  while (n-- > 0) *d++ = *s++;
}

// Backwards from the end, the mirror image of CopyForwards, for a destination above an
// overlapping source: overlapping bytes are read before they are overwritten.
void CopyBackwards(UINT8 *d, const UINT8 *s, UINTN n) {
  d += n;
  s += n;
  if (((reinterpret_cast<UINTN>(d) ^ reinterpret_cast<UINTN>(s)) & (kWord - 1)) == 0) {
    while (n > 0 && (reinterpret_cast<UINTN>(d) & (kWord - 1)) != 0) {
      *--d = *--s;
      --n;
    }
    auto *dw = reinterpret_cast<AliasWord *>(d);
    auto *sw = reinterpret_cast<const AliasWord *>(s);
    for (; n >= 4 * kWord; n -= 4 * kWord) {
      dw -= 4;
      sw -= 4;
      const UINT64 w3 = sw[3], w2 = sw[2], w1 = sw[1], w0 = sw[0];
      dw[3] = w3;
      dw[2] = w2;
      dw[1] = w1;
      dw[0] = w0;
    }
    for (; n >= kWord; n -= kWord) *--dw = *--sw;
    d = reinterpret_cast<UINT8 *>(dw);
    s = reinterpret_cast<const UINT8 *>(sw);
  }
  while (n-- > 0) *--d = *--s;
}

}  // namespace

VOID *CopyMem(VOID *Destination, const VOID *Source, UINTN Length) {
  if (Length == 0 || Destination == Source) return Destination;
  DEBUG_ASSERT(Destination != nullptr && Source != nullptr);
  auto *d = static_cast<UINT8 *>(Destination);
  const auto *s = static_cast<const UINT8 *>(Source);
  // Backwards only when the destination starts inside the source.
  if (d > s && d < s + Length) {
    CopyBackwards(d, s, Length);
  } else {
    CopyForwards(d, s, Length);
  }
  return Destination;
}

VOID *SetMem(VOID *Buffer, UINTN Length, UINT8 Value) {
  if (Length == 0) return Buffer;
  DEBUG_ASSERT(Buffer != nullptr);
  auto *b = static_cast<UINT8 *>(Buffer);
  for (UINTN i = 0; i < Length; ++i) b[i] = Value;
  return Buffer;
}

VOID *SetMem16(VOID *Buffer, UINTN Length, UINT16 Value) {
  if (Length == 0) return Buffer;
  DEBUG_ASSERT(Buffer != nullptr);
  DEBUG_ASSERT((reinterpret_cast<UINTN>(Buffer) & 1) == 0 && (Length & 1) == 0);
  auto *h = static_cast<AliasHalf *>(Buffer);
  for (UINTN i = 0; i < Length / 2; ++i) h[i] = Value;
  return Buffer;
}

VOID *ZeroMem(VOID *Buffer, UINTN Length) { return SetMem(Buffer, Length, 0); }

INTN CompareMem(const VOID *A, const VOID *B, UINTN Length) {
  if (Length == 0 || A == B) return 0;
  DEBUG_ASSERT(A != nullptr && B != nullptr);
  const auto *a = static_cast<const UINT8 *>(A);
  const auto *b = static_cast<const UINT8 *>(B);
  for (UINTN i = 0; i < Length; ++i)
    if (a[i] != b[i]) return INTN(a[i]) - INTN(b[i]);
  return 0;
}

VOID *ScanMem8(const VOID *Buffer, UINTN Length, UINT8 Value) {
  if (Length == 0) return nullptr;
  DEBUG_ASSERT(Buffer != nullptr);
  const auto *b = static_cast<const UINT8 *>(Buffer);
  for (UINTN i = 0; i < Length; ++i)
    if (b[i] == Value) return const_cast<UINT8 *>(b + i);
  return nullptr;
}
