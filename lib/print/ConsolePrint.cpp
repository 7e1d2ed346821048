// Formatted text on the firmware's console output.
#include "lib/base/Globals.h"
#include "lib/base/Pool.h"
#include "lib/print/Print.h"

namespace {
// The longest single console print; longer output is cut.
constexpr UINTN kConsolePrintMax = 320;
}  // namespace

UINTN ConsolePrint(const CHAR16 *Format, ...) {
  if (gST == nullptr || gST->ConOut == nullptr) return 0;

  const UINTN size = (kConsolePrintMax + 1) * sizeof(CHAR16);
  CHAR16 *text = static_cast<CHAR16 *>(PoolAlloc(size));
  if (text == nullptr) return 0;

  va_list args;
  va_start(args, Format);
  UINTN length = PrintUtf16List(text, size, Format, args);
  va_end(args);

  if (length != 0 && EFI_ERROR(gST->ConOut->OutputString(gST->ConOut, text))) length = 0;
  PoolFree(text);
  return length;
}
