// Shared helpers of the print engine tests: the four format/output width combinations, and
// a call of the engine with arguments given as pointer-sized slots (the engine's contract:
// every argument occupies one slot, and it reads 32-bit conversions from the low half).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lib/print/Print.h"

namespace print_test {

using Slots = std::vector<UINT64>;
inline constexpr size_t kMaxSlots = 16;

template <typename T>
UINT64 Ptr(const T *p) {
  return UINT64(reinterpret_cast<uintptr_t>(p));
}

struct Mode {
  const char *Name;
  UINTN Flags;
};

inline constexpr Mode kModes[] = {
    {"AsciiToAscii", 0},
    {"AsciiToUtf16", PRINT_FLAG_UTF16_OUT},
    {"Utf16ToUtf16", PRINT_FLAG_UTF16_OUT | PRINT_FLAG_UTF16_FORMAT},
    {"Utf16ToAscii", PRINT_FLAG_UTF16_FORMAT},
};

inline size_t OutWidth(UINTN Flags) { return (Flags & PRINT_FLAG_UTF16_OUT) ? 2 : 1; }

// A format held in both widths; the UTF-16 form zero-extends each byte.
class Format {
 public:
  explicit Format(std::string Ascii) : ascii_(std::move(Ascii)) {
    for (unsigned char c : ascii_) wide_.push_back(char16_t(c));
  }
  explicit Format(std::u16string Wide) : wide_(std::move(Wide)) {
    for (char16_t c : wide_) ascii_.push_back(char(c & 0xFF));
  }
  const void *For(UINTN Flags) const {
    return (Flags & PRINT_FLAG_UTF16_FORMAT) ? static_cast<const void *>(wide_.c_str())
                                              : static_cast<const void *>(ascii_.c_str());
  }

 private:
  std::string ascii_;
  std::u16string wide_;
};

inline UINTN CallEngine(void *Buffer, UINTN BufferSize, UINTN Flags, const void *FormatString, const Slots &Args) {
  std::array<UINT64, kMaxSlots> s{};
  for (size_t i = 0; i < Args.size() && i < kMaxSlots; ++i) s[i] = Args[i];
  return PrintEngineFormatArgs(Buffer, BufferSize, Flags, FormatString, s[0], s[1], s[2], s[3], s[4], s[5], s[6],
                               s[7], s[8], s[9], s[10], s[11], s[12], s[13], s[14], s[15]);
}

// Count characters of the output width at Bytes, as UTF-16 code units.
inline std::u16string ReadOutput(const UINT8 *Bytes, size_t Count, size_t Width) {
  std::u16string out;
  for (size_t i = 0; i < Count; ++i) {
    out.push_back(Width == 2 ? char16_t(Bytes[2 * i] | (Bytes[2 * i + 1] << 8)) : char16_t(Bytes[i]));
  }
  return out;
}

inline std::u16string Widen(const std::string &s) {
  std::u16string out;
  for (unsigned char c : s) out.push_back(char16_t(c));
  return out;
}

// The result of one run into a buffer of BufferSize characters.
struct RunResult {
  UINTN Count;
  std::u16string Text;  // the characters before the NUL
  bool Terminated;      // a NUL follows them
};

inline RunResult RunFormat(UINTN Flags, const Format &F, const Slots &Args, size_t BufferSize = 512) {
  const size_t width = OutWidth(Flags);
  std::vector<UINT8> buffer(BufferSize * width, 0xA5);
  const UINTN count = CallEngine(buffer.data(), BufferSize, Flags, F.For(Flags), Args);
  RunResult r{count, {}, false};
  if (count < BufferSize) {
    r.Text = ReadOutput(buffer.data(), count, width);
    r.Terminated = ReadOutput(buffer.data() + count * width, 1, width)[0] == 0;
  }
  return r;
}

}  // namespace print_test
