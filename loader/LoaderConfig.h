// The loader's build-time values: one read-only record.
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

inline constexpr LOADER_CONFIG gLoaderConfig = {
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
