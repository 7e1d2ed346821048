// FirmwareProbe.efi: the probe on real firmware. It prints its transcript on the console and
// powers the machine off, so the runner's QEMU ends by itself.
#include "lib/base/Base.h"
#include "tests/probe/FirmwareProbe.h"

EFI_STATUS EFIAPI FirmwareProbeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  UefiGlobalsInit(ImageHandle, SystemTable);
  FirmwareProbeRun(ImageHandle);
  gRT->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  return EFI_SUCCESS;
}
