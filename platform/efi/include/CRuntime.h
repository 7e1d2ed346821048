// The C library functions a UEFI image provides for itself: the ones the compiler may call on
// its own (memcpy, memmove, memset, memcmp for struct copies and initialisers) and the ones
// Debian's arm64 libfdt.a needs. Standard C semantics, C linkage; there is no errno, so
// strtoul reports overflow only through its ULONG_MAX result.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void *memchr(const void *s, int c, size_t n);
int memcmp(const void *a, const void *b, size_t n);
void *memcpy(void *dst, const void *src, size_t n);
void *memmove(void *dst, const void *src, size_t n);
void *memset(void *s, int c, size_t n);
char *strchr(const char *s, int c);
size_t strlen(const char *s);
size_t strnlen(const char *s, size_t max);
char *strrchr(const char *s, int c);
unsigned long strtoul(const char *s, char **end, int base);

#ifdef __cplusplus
}
#endif
