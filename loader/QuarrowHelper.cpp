// The loader's console messages: loader strings formatted and printed, and the usage text.
#include <stdarg.h>

#include "lib/base/Base.h"
#include "lib/hii/HiiLib.h"
#include "lib/print/Print.h"
#include "loader/LoaderStrings.h"
#include "loader/Quarrow.h"

EFI_HII_HANDLE gLoaderStrings = nullptr;

namespace {

// One message: 79 characters and the terminator.
constexpr UINTN kMessageBufferSize = 160;

}  // namespace

EFI_STATUS PrintLoaderMessage(const CHAR8 *Language, UINTN StringId, ...) {
  if (gLoaderStrings == nullptr) return EFI_OUT_OF_RESOURCES;
  CHAR16 *format = HiiStringFetch(gLoaderStrings, EFI_STRING_ID(StringId), Language);
  if (format == nullptr) return EFI_OUT_OF_RESOURCES;

  CHAR16 text[kMessageBufferSize / sizeof(CHAR16)];
  va_list args;
  va_start(args, StringId);
  PrintUtf16List(text, sizeof(text), format, args);
  va_end(args);
  ConsolePrint(u"%s", text);
  PoolFree(format);
  return EFI_SUCCESS;
}

VOID PrintLoaderUsage() {
  if (gLoaderStrings == nullptr) return;
  CHAR16 *usage = HiiStringFetch(gLoaderStrings, LDR_STR_USAGE, nullptr);
  if (usage == nullptr) return;

  // Each line is cut out in place at its "\r\n" and printed with a line end of its own.
  CHAR16 *line = usage;
  for (CHAR16 *c = usage; *c != 0; ++c) {
    if (c[0] != u'\r' || c[1] != u'\n') continue;
    *c = 0;
    ConsolePrint(u"%s\r\n", line);
    line = c + 2;
    ++c;
  }
  if (*line != 0) ConsolePrint(u"%s\r\n", line);
  PoolFree(usage);
}
