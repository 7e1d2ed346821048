// ConsolePrint on the firmware's console: numbers, statuses, GUIDs, times and strings. The
// runner compares the console text with tests/efi/smoke-expected.txt; here each print's
// character count is checked against the same text (a line feed counts as CR LF).
#include "lib/base/Base.h"
#include "lib/print/Print.h"
#include "tests/efi/SmokeChecks.h"

namespace {

bool Counted(UINTN Printed, const CHAR16 *Expected) {
  if (Printed == StrLen(Expected)) return true;
  SmokeWrite(u"SMOKE: print FAIL count of: ");
  SmokeWrite(Expected);
  return false;
}

}  // namespace

bool SmokePrintChecks() {
  bool ok = true;
  ok = Counted(ConsolePrint(u"SMOKE: numbers %d %u %x %,d %05d %ld %lx\n", -42, 4000000000u, 0xBEEFu, 1234567, 42,
                            INT64(-1234567890123), UINT64(0x123456789ABCDEF0)),
               u"SMOKE: numbers -42 4000000000 BEEF 1,234,567 00042 -1234567890123 123456789ABCDEF0\r\n") && ok;

  ok = Counted(ConsolePrint(u"SMOKE: status %r|%r|%r|%r|%r\n", EFI_SUCCESS, EFI_NOT_FOUND, EFI_WARN_STALE_DATA,
                            EfiErrorCode(29), EfiErrorCode(34)),
               u"SMOKE: status Success|Not Found|Warning Stale Data|Reserved (29)|00000022\r\n") && ok;

  ok = Counted(ConsolePrint(u"SMOKE: guid %g %g\n", &gEfiLoadedImageProtocolGuid, static_cast<const EFI_GUID *>(nullptr)),
               u"SMOKE: guid 5B1B31A1-9562-11D2-8E3F-00A0C969723B <null guid>\r\n") && ok;

  EFI_TIME time = {};
  time.Year = 2016;
  time.Month = 3;
  time.Day = 7;
  time.Hour = 9;
  time.Minute = 5;
  ok = Counted(ConsolePrint(u"SMOKE: time %t\n", &time), u"SMOKE: time 03/07/2016  09:05\r\n") && ok;

  ok = Counted(ConsolePrint(u"SMOKE: strings [%s] [%a] [%-6s] [%5a] [%.3a] [%a] [%c]\n", u"wide", "narrow", u"ab", "cd",
                            "abcdef", static_cast<const CHAR8 *>(nullptr), UINTN(u'Z')),
               u"SMOKE: strings [wide] [narrow] [ab    ] [   cd] [abc] [<null string>] [Z]\r\n") && ok;
  return ok;
}
