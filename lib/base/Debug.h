// The debug channel and assertions.
//
// Both compile to nothing in the default build. The test build turns assertions on, so a
// violated precondition stops the test that caused it; no behaviour may depend on them, and
// a condition that outside input can make true is never asserted.
#pragma once

#include <uefi/Types.h>

#ifndef EFI_ASSERTS_ENABLED
#define EFI_ASSERTS_ENABLED 0
#endif
#ifndef EFI_DEBUG_ENABLED
#define EFI_DEBUG_ENABLED 0
#endif

// Message levels of the debug channel.
inline constexpr UINTN DEBUG_INIT = 0x00000001;
inline constexpr UINTN DEBUG_WARN = 0x00000002;
inline constexpr UINTN DEBUG_INFO = 0x00000040;
inline constexpr UINTN DEBUG_NET = 0x00004000;
inline constexpr UINTN DEBUG_ERROR = 0x80000000;

// Receives every assertion failure when assertions are built in. It must not return into the
// failing code; the host build's default prints the failure and aborts, tests may replace it.
typedef void (*DEBUG_ASSERT_HANDLER)(const char *File, int Line, const char *Text);
extern DEBUG_ASSERT_HANDLER gDebugAssertHandler;
void DebugAssertFailed(const char *File, int Line, const char *Text);

// Receives every formatted debug message (UTF-16, NUL-terminated) when the channel is built in.
typedef void (*DEBUG_SINK)(UINTN Level, const CHAR16 *Text);
extern DEBUG_SINK gDebugSink;
void DebugPrint(UINTN Level, const CHAR8 *Format, ...);

#if EFI_ASSERTS_ENABLED
#define DEBUG_ASSERT(Expression) \
  ((Expression) ? (void)0 : DebugAssertFailed(__FILE__, __LINE__, #Expression))
#else
#define DEBUG_ASSERT(Expression) ((void)sizeof((Expression) ? 1 : 0))
#endif

#if EFI_DEBUG_ENABLED
#define DEBUG_PRINT(Level, ...) DebugPrint((Level), __VA_ARGS__)
#else
#define DEBUG_PRINT(Level, ...) ((void)0)
#endif
