// The firmware probe: one program, built into the host firmware's tests and as an .efi
// application for real firmware, that walks through the boot-services behaviour our drivers
// depend on and prints one line per observation, "PROBE: <area>: <fact>". A line states what
// the firmware did (a status, an order, a count), never whether that was right: the host test
// and the U-Boot runner hold the transcript against tests/probe/reference.txt.
//
// The probe leaves the firmware as it found it: every event, handle, pool block and page it
// makes is gone when it returns, and a NIC it started is stopped again.
#pragma once

#include <uefi/Uefi.h>

// Runs every area in turn. ImageHandle is the probe's image (the agent of its opens and the
// image of its driver binding).
VOID FirmwareProbeRun(EFI_HANDLE ImageHandle);

// The areas, in the order FirmwareProbeRun runs them.
VOID ProbeTpl();
VOID ProbeTimers();
VOID ProbeEvents();
VOID ProbeProtocols(EFI_HANDLE ImageHandle);
VOID ProbeDrivers(EFI_HANDLE ImageHandle);
VOID ProbeMemory();
VOID ProbeSnp();
// Last: a refused ExitBootServices, which some firmware only half refuses.
VOID ProbeExitBootServices(EFI_HANDLE ImageHandle);
