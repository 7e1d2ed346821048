/*
 * Prints a start line, runs the areas strictly in sequence, then prints an end line that marks a
 * complete transcript.
 */
#include "tests/probe/FirmwareProbe.h"

#include "lib/base/Base.h"
#include "tests/probe/ProbeSupport.h"

VOID FirmwareProbeRun(EFI_HANDLE ImageHandle) {
  ProbeLine(u"probe", u"start");
  ProbeTpl();
  ProbeTimers();
  ProbeEvents();
  ProbeProtocols(ImageHandle);
  ProbeDrivers(ImageHandle);
  ProbeMemory();
  ProbeSnp();
  ProbeExitBootServices(ImageHandle);
  ProbeLine(u"probe", u"end");
}
