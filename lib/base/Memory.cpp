#include "lib/base/Memory.h"

#include "lib/base/Debug.h"

namespace {

// Word access to memory of any declared type.
typedef UINT64 __attribute__((may_alias)) AliasWord;
typedef UINT16 __attribute__((may_alias)) AliasHalf;

constexpr UINTN kWord = sizeof(UINT64);

bool WordAligned(UINTN a, UINTN b, UINTN n) { return ((a | b | n) & (kWord - 1)) == 0; }

}  // namespace

VOID *CopyMem(VOID *Destination, const VOID *Source, UINTN Length) {
  if (Length == 0 || Destination == Source) return Destination;
  DEBUG_ASSERT(Destination != nullptr && Source != nullptr);
  const UINTN d = reinterpret_cast<UINTN>(Destination);
  const UINTN s = reinterpret_cast<UINTN>(Source);
  const bool words = WordAligned(d, s, Length);
  if (d < s) {
    if (words) {
      auto *dw = static_cast<AliasWord *>(Destination);
      auto *sw = static_cast<const AliasWord *>(Source);
      for (UINTN i = 0; i < Length / kWord; ++i) dw[i] = sw[i];
    } else {
      auto *db = static_cast<UINT8 *>(Destination);
      auto *sb = static_cast<const UINT8 *>(Source);
      for (UINTN i = 0; i < Length; ++i) db[i] = sb[i];
    }
  } else {
    // The destination lies above the source: copy from the end so overlapping bytes are read
    // before they are overwritten.
    if (words) {
      auto *dw = static_cast<AliasWord *>(Destination);
      auto *sw = static_cast<const AliasWord *>(Source);
      for (UINTN i = Length / kWord; i-- > 0;) dw[i] = sw[i];
    } else {
      auto *db = static_cast<UINT8 *>(Destination);
      auto *sb = static_cast<const UINT8 *>(Source);
      for (UINTN i = Length; i-- > 0;) db[i] = sb[i];
    }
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
