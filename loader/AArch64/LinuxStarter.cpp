#include "loader/AArch64/LinuxStarter.h"

#include <aarch64/Processor.h>
#include <uefi/guid/DeviceTree.h>

#include "lib/base/Base.h"
#include "lib/print/Print.h"
#include "loader/AArch64/KernelImage.h"
#include "loader/AArch64/SpinTable.h"
#include "loader/AArch64/TimingReport.h"
#include "loader/BdsFilePath.h"
#include "loader/QuarrowFdt.h"

namespace {

// A file the boot holds in memory. Owned is false for a blob the firmware published, whose
// pages are not the loader's to release.
struct LOADED_FILE {
  EFI_PHYSICAL_ADDRESS Base;
  UINTN Size;
  bool Owned;
};

// Everything a boot holds, released in reverse on failure.
struct LINUX_BOOT {
  KERNEL_IMAGE Kernel;
  LOADED_FILE Initrd;               // as loaded
  EFI_PHYSICAL_ADDRESS InitrdBase;  // as handed on, past a legacy header
  UINTN InitrdSize;
  LOADED_FILE Fdt;                  // the tree obtained, then the one prepared
  SPIN_TABLE SpinTable;
};

// GICD_SGIR: a software-generated interrupt to every core but this one.
constexpr UINTN kGicdSgir = 0xF00;
constexpr UINT32 kSgirTargetOthers = 1u << 24;
constexpr UINT32 kSgirTargetList = 0x0Eu << 16;

// The phase the hooks measure.
constexpr CHAR8 kBootPhase[] = "BDS";

VOID LoadedFileRelease(LOADED_FILE *File) {
  if (File->Owned && File->Size != 0) gBS->FreePages(File->Base, EFI_SIZE_TO_PAGES(File->Size));
  *File = {};
}

// Step 4: below memory base + the image window, anywhere when that window is full; a legacy
// image header is not handed on.
EFI_STATUS InitrdLoad(const LOADER_CONFIG &Config, EFI_PHYSICAL_ADDRESS MemoryBase,
                      const EFI_DEVICE_PATH_PROTOCOL *InitrdDevicePath, LINUX_BOOT *Boot) {
  EFI_PHYSICAL_ADDRESS address = LoaderWindowTop(MemoryBase, Config.ImageWindow);
  UINTN size = 0;
  EFI_STATUS status = ImageLoadFromDevicePath(InitrdDevicePath, AllocateMaxAddress, &address, &size);
  if (status == EFI_OUT_OF_RESOURCES) status = ImageLoadFromDevicePath(InitrdDevicePath, AllocateAnyPages, &address, &size);
  if (EFI_ERROR(status)) {
    ConsolePrint(u"ERROR: Did not find initrd image (%r).\n", status);
    return status;
  }
  Boot->Initrd = {address, size, true};
  const bool legacy = HasLegacyImageHeader(reinterpret_cast<const VOID *>(UINTN(address)), size);
  Boot->InitrdBase = address + (legacy ? LEGACY_IMAGE_HEADER_SIZE : 0);
  Boot->InitrdSize = size - (legacy ? LEGACY_IMAGE_HEADER_SIZE : 0);
  return EFI_SUCCESS;
}

// Step 5: the tree the path names, or the one the firmware publishes.
EFI_STATUS FdtObtain(const LOADER_CONFIG &Config, EFI_PHYSICAL_ADDRESS MemoryBase,
                     const EFI_DEVICE_PATH_PROTOCOL *FdtDevicePath, LINUX_BOOT *Boot) {
  if (FdtDevicePath != nullptr) {
    EFI_PHYSICAL_ADDRESS address = LoaderWindowTop(MemoryBase, Config.ImageWindow);
    UINTN size = 0;
    const EFI_STATUS status = ImageLoadFromDevicePath(FdtDevicePath, AllocateMaxAddress, &address, &size);
    if (EFI_ERROR(status)) {
      ConsolePrint(u"ERROR: Did not find Device Tree blob (%r).\n", status);
      return status;
    }
    Boot->Fdt = {address, size, true};
    return EFI_SUCCESS;
  }
  VOID *table = nullptr;
  if (EFI_ERROR(ConfigTableLookup(&gEfiDtbTableGuid, &table)) || table == nullptr) {
    ConsolePrint(u"ERROR: Did not get the Device Tree blob (%r).\n", EFI_NOT_FOUND);
    return EFI_NOT_FOUND;
  }
  // The header's total size, big-endian at byte 4; the header itself is checked with the tree.
  Boot->Fdt = {EFI_PHYSICAL_ADDRESS(UINTN(table)), ReadBigEndian32(static_cast<const UINT8 *>(table) + 4), false};
  return EFI_SUCCESS;
}

// Steps 12 to 14.
EFI_STATUS BootAbandon(LINUX_BOOT *Boot, EFI_STATUS Status) {
  LoadedFileRelease(&Boot->Fdt);
  LoadedFileRelease(&Boot->Initrd);
  KernelImageRelease(&Boot->Kernel);
  return Status;
}

// Step 11's cache and MMU steps, back to back: between the clean and the invalidation this
// frame writes nothing (its return address was saved before the clean), so no store is lost
// with a cache line.
__attribute__((noinline)) VOID ProcessorShutdown() {
  ArmDisableInterrupts();
  ArmCleanDataCache();
  ArmDisableDataCache();
  ArmInvalidateDataCache();
  ArmDisableInstructionCache();
  ArmInvalidateInstructionCache();
  ArmDisableMmu();
}

// Steps 10 and 11, after boot services. What the kernel reads with its caches off (its image,
// the initrd, the tree) is cleaned to the point of coherency by address first: a clean by
// set/way reaches only the caches of this core, not a system cache beyond them.
[[noreturn]] VOID KernelEnter(const LOADER_CONFIG &Config, const LINUX_BOOT *Boot) {
  ArmCleanDataCacheRange(UINTN(Boot->Kernel.Base), EFI_PAGES_TO_SIZE(Boot->Kernel.Pages));
  if (Boot->InitrdSize != 0) ArmCleanDataCacheRange(UINTN(Boot->InitrdBase), Boot->InitrdSize);
  ArmCleanDataCacheRange(UINTN(Boot->Fdt.Base), Boot->Fdt.Size);

  const EFI_PHYSICAL_ADDRESS entry = KernelImageEntry(&Boot->Kernel);
  ProcessorShutdown();
  if (Config.TimingReportEnabled) {
    RecordPhaseEnd(nullptr, kBootPhase, nullptr, 0);
    WriteTimingReport(UINTN(Config.TimingUartBase), LoaderPhaseStoreQuery);
  }
  ArmStartKernel(UINTN(entry), UINTN(Boot->Fdt.Base));
}

}  // namespace

EFI_STATUS StartKernelWithFdt(const LOADER_CONFIG &Config, EFI_PHYSICAL_ADDRESS MemoryBase,
                              const EFI_DEVICE_PATH_PROTOCOL *KernelDevicePath,
                              const EFI_DEVICE_PATH_PROTOCOL *InitrdDevicePath,
                              const EFI_DEVICE_PATH_PROTOCOL *FdtDevicePath, const CHAR8 *CommandLine) {
  if (Config.TimingReportEnabled) RecordPhaseStart(nullptr, kBootPhase, nullptr, 0);

  LINUX_BOOT boot = {};
  EFI_STATUS status = KernelImageLoad(Config, MemoryBase, KernelDevicePath, &boot.Kernel);
  if (EFI_ERROR(status)) {
    ConsolePrint(u"ERROR: Did not find Linux kernel (%r).\n", status);
    return status;
  }
  if (InitrdDevicePath != nullptr) {
    status = InitrdLoad(Config, MemoryBase, InitrdDevicePath, &boot);
    if (EFI_ERROR(status)) return BootAbandon(&boot, status);
  }
  status = FdtObtain(Config, MemoryBase, FdtDevicePath, &boot);
  if (EFI_ERROR(status)) return BootAbandon(&boot, status);

  if (Config.SpinTableEnabled) SpinTableSetUp(Config, boot.Kernel.Base, &boot.SpinTable);

  EFI_PHYSICAL_ADDRESS tree = boot.Fdt.Base;
  UINTN treeSize = boot.Fdt.Size;
  status = DeviceTreePrepare(Config, MemoryBase, CommandLine, boot.InitrdBase, boot.InitrdSize, &tree, &treeSize);
  if (EFI_ERROR(status)) {
    ConsolePrint(u"ERROR: Can not load Linux kernel with Device Tree. Status=0x%X\n", status);
    SpinTableRelease(&boot.SpinTable);
    return BootAbandon(&boot, status);
  }
  if (tree != boot.Fdt.Base) {
    LoadedFileRelease(&boot.Fdt);
    boot.Fdt = {tree, treeSize, true};
  } else {
    boot.Fdt.Size = treeSize;
  }

  MmioWrite32(UINTN(Config.GicdBase) + kGicdSgir, kSgirTargetOthers | kSgirTargetList | Config.WakeSgiId);
  LeaveBootServices();
  KernelEnter(Config, &boot);
}

EFI_STATUS StartKernelWithFdt(EFI_PHYSICAL_ADDRESS MemoryBase, const EFI_DEVICE_PATH_PROTOCOL *KernelDevicePath,
                              const EFI_DEVICE_PATH_PROTOCOL *InitrdDevicePath,
                              const EFI_DEVICE_PATH_PROTOCOL *FdtDevicePath, const CHAR8 *CommandLine) {
  return StartKernelWithFdt(gLoaderConfig, MemoryBase, KernelDevicePath, InitrdDevicePath, FdtDevicePath,
                            CommandLine);
}

EFI_STATUS StartKernelWithAtags(EFI_PHYSICAL_ADDRESS, const EFI_DEVICE_PATH_PROTOCOL *,
                                const EFI_DEVICE_PATH_PROTOCOL *, const CHAR8 *, UINTN) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS LeaveBootServices() {
  for (;;) {
    UINTN mapSize = 0;
    UINTN mapKey = 0;
    UINTN descriptorSize = 0;
    UINT32 version = 0;
    if (gBS->GetMemoryMap(&mapSize, nullptr, &mapKey, &descriptorSize, &version) != EFI_BUFFER_TOO_SMALL) continue;
    // One page more than asked for: obtaining the map's pages may add a record to it.
    const UINTN pages = EFI_SIZE_TO_PAGES(mapSize) + 1;
    EFI_PHYSICAL_ADDRESS map = 0;
    if (EFI_ERROR(gBS->AllocatePages(AllocateAnyPages, EfiBootServicesData, pages, &map))) continue;
    mapSize = EFI_PAGES_TO_SIZE(pages);
    if (!EFI_ERROR(gBS->GetMemoryMap(&mapSize, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(UINTN(map)), &mapKey,
                                     &descriptorSize, &version)) &&
        !EFI_ERROR(gBS->ExitBootServices(gImageHandle, mapKey)))
      return EFI_SUCCESS;
    gBS->FreePages(map, pages);
  }
}
