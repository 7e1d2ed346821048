// Starting the kernel on AArch64: the kernel, initrd and device tree loaded and placed, the
// tree prepared, the other cores signalled, boot services left, the caches and the MMU shut
// down at the current exception level, and the jump with x0 = the tree.
#pragma once

#include <uefi/Uefi.h>

#include "loader/LoaderConfig.h"

// Loads the kernel, initrd and device tree, prepares the tree, leaves boot services and
// enters the kernel; returns only on failure, having released everything it loaded. Initrd,
// tree and command line may be null; without a tree path the firmware's device-tree
// configuration table is used.
EFI_STATUS StartKernelWithFdt(EFI_PHYSICAL_ADDRESS MemoryBase, const EFI_DEVICE_PATH_PROTOCOL *KernelDevicePath,
                              const EFI_DEVICE_PATH_PROTOCOL *InitrdDevicePath,
                              const EFI_DEVICE_PATH_PROTOCOL *FdtDevicePath, const CHAR8 *CommandLine);
// The same with the values of Config instead of the image's profile.
EFI_STATUS StartKernelWithFdt(const LOADER_CONFIG &Config, EFI_PHYSICAL_ADDRESS MemoryBase,
                              const EFI_DEVICE_PATH_PROTOCOL *KernelDevicePath,
                              const EFI_DEVICE_PATH_PROTOCOL *InitrdDevicePath,
                              const EFI_DEVICE_PATH_PROTOCOL *FdtDevicePath, const CHAR8 *CommandLine);

// The ATAG way of starting a kernel does not exist on this architecture: EFI_UNSUPPORTED,
// touching nothing.
EFI_STATUS StartKernelWithAtags(EFI_PHYSICAL_ADDRESS MemoryBase, const EFI_DEVICE_PATH_PROTOCOL *KernelDevicePath,
                                const EFI_DEVICE_PATH_PROTOCOL *InitrdDevicePath, const CHAR8 *CommandLine,
                                UINTN MachineId);

// Exits boot services, reading the memory map afresh until ExitBootServices takes its key.
// Always EFI_SUCCESS: there is no way out but success.
EFI_STATUS LeaveBootServices();
