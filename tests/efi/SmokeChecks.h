// The checks of the real-firmware smoke application. Each prints its own "SMOKE: ..." lines
// (run-smoke.sh checks them against smoke-expected.txt) and returns false when something it can
// judge by itself went wrong.
#pragma once

#include <uefi/Uefi.h>

// The image as the firmware loaded it: relocated pointers and a cleared .bss.
bool SmokeImageChecks();

// The C runtime shims of platform/efi, called for real (SmokeCRuntime.cpp is built -fno-builtin).
bool SmokeCRuntimeChecks();

// Pool records on a list: built, walked and freed.
bool SmokeListCheck();

// ConsolePrint of numbers, statuses, a GUID and strings.
bool SmokePrintChecks();

// Our text of the loaded image's device path beside the firmware's.
bool SmokeDevicePathChecks();

// A compiled string package registered, read back through the firmware's HII, removed.
bool SmokeHiiChecks();

// Writes a fixed text on the console output without the print engine (SmokeTest.cpp).
void SmokeWrite(const CHAR16 *Text);
