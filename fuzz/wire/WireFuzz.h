// What the wire-layer targets share. libFuzzer hands each input in a heap block of exactly its
// size, so a parser reading past the bytes it is given is an AddressSanitizer report; the
// targets check what a parse that passed promises: every pointer of the view inside the
// input, the lengths adding up, and an emit from the view giving the same bytes back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/lib/NetDrop.h"

namespace wirefuzz {

inline void Require(bool condition) {
  if (!condition) std::abort();
}

// [p, p + n) lies inside the input.
inline bool Inside(const uint8_t *data, size_t size, const uint8_t *p, size_t n) {
  return p >= data && n <= size && size_t(p - data) <= size - n;
}

// A refused input names a reason; a passed one none.
inline void RequireReason(const NET_CHECK &check) {
  Require(check.Passed() == (check.Reason == NET_DROP_REASON::None));
  Require(size_t(check.Reason) < NET_DROP_REASON_COUNT);
}

}  // namespace wirefuzz
