// Starting the kernel on AArch64.
#pragma once

#include <uefi/Uefi.h>

// Loads the kernel, initrd and device tree, prepares the tree, leaves boot services and
// enters the kernel; returns only on failure. Initrd, tree and command line may be null.
EFI_STATUS StartKernelWithFdt(EFI_PHYSICAL_ADDRESS MemoryBase, const EFI_DEVICE_PATH_PROTOCOL *KernelDevicePath,
                              const EFI_DEVICE_PATH_PROTOCOL *InitrdDevicePath,
                              const EFI_DEVICE_PATH_PROTOCOL *FdtDevicePath, const CHAR8 *CommandLine);

// The ATAG way of starting a kernel does not exist on this architecture: EFI_UNSUPPORTED,
// touching nothing.
EFI_STATUS StartKernelWithAtags(EFI_PHYSICAL_ADDRESS MemoryBase, const EFI_DEVICE_PATH_PROTOCOL *KernelDevicePath,
                                const EFI_DEVICE_PATH_PROTOCOL *InitrdDevicePath, const CHAR8 *CommandLine,
                                UINTN MachineId);
