// The debug channel's formatter: ASCII formats, UTF-16 messages to the sink.
#include "lib/base/Debug.h"
#include "lib/print/Print.h"

DEBUG_SINK gDebugSink = nullptr;

namespace {
// The longest message, in characters with the terminator; longer ones are cut. Kept on the
// stack so that a message can be printed where the pool is unusable.
constexpr UINTN kDebugTextMax = 256;
}  // namespace

void DebugPrint(UINTN Level, const CHAR8 *Format, ...) {
  if (gDebugSink == nullptr || Format == nullptr) return;

  CHAR16 text[kDebugTextMax];
  va_list args;
  va_start(args, Format);
  PrintEngineFormat(text, kDebugTextMax, PRINT_FLAG_UTF16_OUT, Format, args);
  va_end(args);
  gDebugSink(Level, text);
}
