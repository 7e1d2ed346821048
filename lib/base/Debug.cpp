#include "lib/base/Debug.h"

#include "lib/base/Globals.h"

#if defined(EFI_HOST_BUILD)

#include <cstdio>
#include <cstdlib>

namespace {
void DefaultAssertHandler(const char *File, int Line, const char *Text) {
  std::fprintf(stderr, "ASSERT %s:%d: %s\n", File, Line, Text);
  std::abort();
}
}  // namespace

#else

namespace {
// Reports on the console with a plain widening copy (the print engine may be what failed),
// then stops: continuing past a broken invariant on firmware would corrupt memory.
void DefaultAssertHandler(const char *File, int Line, const char *Text) {
  if (gST != nullptr && gST->ConOut != nullptr) {
    CHAR16 text[200];
    UINTN n = 0;
    const UINTN room = sizeof(text) / sizeof(text[0]) - 3;
    auto put = [&](const char *s) {
      while (*s != '\0' && n < room) text[n++] = static_cast<unsigned char>(*s++);
    };
    char digits[12];
    int d = 0;
    for (unsigned v = static_cast<unsigned>(Line); d == 0 || v != 0; v /= 10) digits[d++] = char('0' + v % 10);
    put("ASSERT ");
    put(File);
    put(":");
    while (d > 0 && n < room) text[n++] = static_cast<unsigned char>(digits[--d]);
    put(": ");
    put(Text);
    text[n++] = u'\r';
    text[n++] = u'\n';
    text[n] = 0;
    gST->ConOut->OutputString(gST->ConOut, text);
  }
  for (;;) {
  }
}
}  // namespace

#endif

DEBUG_ASSERT_HANDLER gDebugAssertHandler = DefaultAssertHandler;

void DebugAssertFailed(const char *File, int Line, const char *Text) { gDebugAssertHandler(File, Line, Text); }
