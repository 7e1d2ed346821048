// A UEFI application built like the deliverables, run on real firmware (U-Boot under QEMU by
// run-smoke.sh): it exercises the image route (relocation, .bss, C runtime) and our base,
// print, device-path and HII libraries against the firmware, prints a final marker and powers the
// machine off so the run ends by itself.
#include "lib/base/Base.h"
#include "tests/efi/SmokeChecks.h"

void SmokeWrite(const CHAR16 *Text) {
  if (gST->ConOut != nullptr) gST->ConOut->OutputString(gST->ConOut, Text);
}

EFI_STATUS EFIAPI SmokeTestMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  UefiGlobalsInit(ImageHandle, SystemTable);
  SmokeWrite(u"SMOKE: start\r\n");

  bool passed = SmokeImageChecks();
  passed = SmokeCRuntimeChecks() && passed;
  passed = SmokeListCheck() && passed;
  passed = SmokePrintChecks() && passed;
  passed = SmokeDevicePathChecks() && passed;
  passed = SmokeHiiChecks() && passed;
  SmokeWrite(passed ? u"SMOKE: PASS\r\n" : u"SMOKE: FAIL\r\n");

  // U-Boot powers QEMU's virt machine off through PSCI; should a firmware return instead,
  // the application ends and the runner's timeout reports the missing power-off.
  gRT->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  return passed ? EFI_SUCCESS : EFI_ABORTED;
}
