#include "loader/AArch64/LinuxStarter.h"

// Placeholder until the boot sequence is built: the loader parses, converts and reports, and
// every FDT boot ends here with EFI_NOT_STARTED, a status of its own so that it cannot be
// mistaken for the ATAG refusal below.
EFI_STATUS StartKernelWithFdt(EFI_PHYSICAL_ADDRESS, const EFI_DEVICE_PATH_PROTOCOL *, const EFI_DEVICE_PATH_PROTOCOL *,
                              const EFI_DEVICE_PATH_PROTOCOL *, const CHAR8 *) {
  return EFI_NOT_STARTED;
}

EFI_STATUS StartKernelWithAtags(EFI_PHYSICAL_ADDRESS, const EFI_DEVICE_PATH_PROTOCOL *,
                                const EFI_DEVICE_PATH_PROTOCOL *, const CHAR8 *, UINTN) {
  return EFI_UNSUPPORTED;
}
