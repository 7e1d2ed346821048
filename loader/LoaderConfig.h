// The loader's build-time values: one read-only record, in board profiles. Which profile an
// image carries is chosen when it is built (LoaderBoard.cpp, compiled per image with the
// board's name); the code reads it through gLoaderConfig.
#pragma once

#include <uefi/Uefi.h>

struct LOADER_CONFIG {
  UINT64 KernelOffset;          // the kernel lies at a 2 MiB boundary + this (and at memory base + this)
  UINT64 ImageWindow;           // kernel (fallback), initrd and loaded device tree go below memory base + this
  UINT64 DeviceTreeWindow;      // the prepared device tree goes below memory base + this (0 = anywhere)
  UINT64 DeviceTreeAlignment;   // alignment of the prepared device tree (0 = none)
  bool SpinTableEnabled;        // park secondary cores in a spin table and publish release addresses
  UINT64 GicdBase;              // GICv2 distributor (software interrupt to the other cores)
  UINT32 WakeSgiId;             // software-generated interrupt that wakes the other cores
  bool TimingReportEnabled;     // phase measurement hooks and the timing report
  UINT64 TimingUartBase;        // PL011 UART that receives the timing report
  UINT64 PcdArmArchTimerFreqInHz;  // declared counter frequency, checked at start-up only
  bool ShellAutoInitialize;     // shell access is set up at start-up
  UINT32 MinimumFirmwareRevision;  // system-table revision the firmware must have (0 = none)
};

// The reference board, and the default profile.
inline constexpr LOADER_CONFIG kLoaderConfigDefault = {
    .KernelOffset = 0x80000,
    .ImageWindow = 0x08000000,
    .DeviceTreeWindow = 0x20000000,
    .DeviceTreeAlignment = 0x200000,
    .SpinTableEnabled = false,
    .GicdBase = 0xF6801000,
    .WakeSgiId = 0,
    .TimingReportEnabled = true,
    .TimingUartBase = 0xF7113000,
    .PcdArmArchTimerFreqInHz = 1200000,
    .ShellAutoInitialize = true,
    .MinimumFirmwareRevision = 0,
};

// QEMU's virt machine: its PL011 and GICv2 distributor; everything else as the default.
inline constexpr LOADER_CONFIG kLoaderConfigQemuVirt = [] {
  LOADER_CONFIG config = kLoaderConfigDefault;
  config.GicdBase = 0x08000000;
  config.TimingUartBase = 0x09000000;
  return config;
}();

// The profile the image was built with.
extern const LOADER_CONFIG gLoaderConfig;

// The highest address of a window of Size bytes from MemoryBase, as AllocateMaxAddress takes
// it: the last byte a "below MemoryBase + Size" allocation may use (the top of the address
// space when the window reaches past it).
constexpr EFI_PHYSICAL_ADDRESS LoaderWindowTop(EFI_PHYSICAL_ADDRESS MemoryBase, UINT64 Size) {
  return Size > ~UINT64(0) - MemoryBase ? ~UINT64(0) : MemoryBase + Size - 1;
}
