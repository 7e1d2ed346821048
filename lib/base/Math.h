// 64-bit shift and division helpers, kept as the named operations other modules call.
#pragma once

#include <uefi/Types.h>

#include "lib/base/Debug.h"

inline UINT64 RShiftU64(UINT64 Value, UINTN Count) {
  DEBUG_ASSERT(Count < 64);
  return Value >> Count;
}
inline UINT64 LShiftU64(UINT64 Value, UINTN Count) {
  DEBUG_ASSERT(Count < 64);
  return Value << Count;
}
inline UINT64 DivU64x32(UINT64 Dividend, UINT32 Divisor) {
  DEBUG_ASSERT(Divisor != 0);
  return Dividend / Divisor;
}
inline UINT64 DivU64x32Remainder(UINT64 Dividend, UINT32 Divisor, UINT32 *Remainder) {
  DEBUG_ASSERT(Divisor != 0);
  if (Remainder != nullptr) *Remainder = UINT32(Dividend % Divisor);
  return Dividend / Divisor;
}
inline UINT64 DivU64x64Remainder(UINT64 Dividend, UINT64 Divisor, UINT64 *Remainder) {
  DEBUG_ASSERT(Divisor != 0);
  if (Remainder != nullptr) *Remainder = Dividend % Divisor;
  return Dividend / Divisor;
}

// Value rounded up to a multiple of Alignment (any non-zero alignment); the caller keeps
// Value + Alignment - 1 inside 64 bits.
inline UINT64 AlignUpU64(UINT64 Value, UINT64 Alignment) {
  DEBUG_ASSERT(Alignment != 0);
  return (Value + Alignment - 1) / Alignment * Alignment;
}
