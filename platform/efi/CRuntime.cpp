// The C library subset of include/CRuntime.h. The memory functions use the base library's
// routines (CopyMem handles overlap in both directions, so memcpy and memmove are one);
// the string functions are written out here. This file is compiled with the loop-to-library
// pattern recognition switched off (the toolchain's -fno-tree-loop-distribute-patterns), so
// none of these loops turns back into a call to itself.
#include "platform/efi/include/CRuntime.h"

#include "lib/base/Memory.h"

namespace {

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The value of c as a digit of any base up to 36, or 36 when it is none.
unsigned DigitValue(char c) {
  if (c >= '0' && c <= '9') return unsigned(c - '0');
  if (c >= 'a' && c <= 'z') return unsigned(c - 'a') + 10;
  if (c >= 'A' && c <= 'Z') return unsigned(c - 'A') + 10;
  return 36;
}

}  // namespace

extern "C" {

void *memchr(const void *s, int c, size_t n) { return ScanMem8(s, n, static_cast<UINT8>(c)); }

int memcmp(const void *a, const void *b, size_t n) {
  const INTN d = CompareMem(a, b, n);
  return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

void *memcpy(void *dst, const void *src, size_t n) { return CopyMem(dst, src, n); }

void *memmove(void *dst, const void *src, size_t n) { return CopyMem(dst, src, n); }

void *memset(void *s, int c, size_t n) { return SetMem(s, n, static_cast<UINT8>(c)); }

size_t strlen(const char *s) {
  size_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

size_t strnlen(const char *s, size_t max) {
  size_t n = 0;
  while (n < max && s[n] != '\0') ++n;
  return n;
}

// The terminator counts as part of the string: strchr(s, 0) finds it.
char *strchr(const char *s, int c) {
  const char wanted = static_cast<char>(c);
  for (;; ++s) {
    if (*s == wanted) return const_cast<char *>(s);
    if (*s == '\0') return nullptr;
  }
}

char *strrchr(const char *s, int c) {
  const char wanted = static_cast<char>(c);
  const char *last = nullptr;
  for (;; ++s) {
    if (*s == wanted) last = s;
    if (*s == '\0') return const_cast<char *>(last);
  }
}

// Leading white space, an optional sign, then digits of the base; base 0 reads a "0x" prefix
// as 16 and a leading 0 as 8. A "0x" not followed by a hexadecimal digit is the number 0 with
// *end at the 'x'. No digits at all leave *end at the start of the string. A value past the
// range gives ULONG_MAX; a minus sign negates the value as unsigned, as C requires.
unsigned long strtoul(const char *s, char **end, int base) {
  const char *p = s;
  if (end != nullptr) *end = const_cast<char *>(s);
  if (base < 0 || base == 1 || base > 36) return 0;

  while (IsSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';

  const bool hexPrefix = p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && DigitValue(p[2]) < 16;
  if ((base == 0 || base == 16) && hexPrefix) {
    p += 2;
    base = 16;
  } else if (base == 0) {
    base = p[0] == '0' ? 8 : 10;
  }

  const unsigned long limit = ~0ul;
  const unsigned long radix = static_cast<unsigned long>(base);
  unsigned long value = 0;
  bool overflow = false;
  const char *digits = p;
  for (unsigned d; (d = DigitValue(*p)) < radix; ++p) {
    if (value > (limit - d) / radix) overflow = true;
    if (!overflow) value = value * radix + d;
  }
  if (p == digits) return 0;

  if (end != nullptr) *end = const_cast<char *>(p);
  if (overflow) return limit;
  return negative ? 0ul - value : value;
}

}  // extern "C"
