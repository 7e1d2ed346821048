// The image's entry and the main operation: which argument form applies, the conversion of
// every path to a device path, the boot, and the report when it fails.
#include <uefi/DxeServices.h>
#include <uefi/pi/Hob.h>
#include <uefi/protocol/ShellParameters.h>

#include "lib/base/Base.h"
#include "lib/hii/HiiLib.h"
#include "loader/AArch64/LinuxStarter.h"
#include "loader/AArch64/TimingReport.h"
#include "loader/LoaderConfig.h"
#include "loader/LoaderStrings.h"
#include "loader/Quarrow.h"
#include "loader/QuarrowFdt.h"
#include "loader/ShellAccess.h"

VOID *gLoaderHobList = nullptr;
VOID *gLoaderDxeServices = nullptr;

namespace {

// What the boot is handed: every path as a device path, the command line as 8-bit text.
// All pool memory, owned by KernelLoaderMain.
struct BOOT_INPUTS {
  EFI_DEVICE_PATH_PROTOCOL *Kernel;
  EFI_DEVICE_PATH_PROTOCOL *Fdt;
  EFI_DEVICE_PATH_PROTOCOL *Initrd;
  CHAR8 *CommandLine;
};

VOID BootInputsRelease(BOOT_INPUTS *Inputs) {
  PoolFree(Inputs->Kernel);
  PoolFree(Inputs->Fdt);
  PoolFree(Inputs->Initrd);
  PoolFree(Inputs->CommandLine);
  *Inputs = {};
}

// The three paths in the order the conversions take them.
struct PATH_SLOT {
  CHAR16 **Text;
  EFI_DEVICE_PATH_PROTOCOL **Path;
};

// Step 3, shell form: a path the shell resolves as one of its file paths no longer needs its
// text; the others stay text for step 5.
VOID ShellPathsResolve(PATH_SLOT (&Slots)[3]) {
  EFI_SHELL_PROTOCOL *shell = ShellAccessShell();
  if (shell == nullptr) return;
  for (PATH_SLOT &slot : Slots) {
    if (*slot.Text == nullptr) continue;
    EFI_DEVICE_PATH_PROTOCOL *path = shell->GetDevicePathFromFilePath(*slot.Text);
    if (path == nullptr) continue;
    *slot.Path = path;
    PoolFree(*slot.Text);
    *slot.Text = nullptr;
  }
}

// Step 5: every path still in text form through the from-text protocol.
EFI_STATUS TextPathsConvert(EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *FromText, PATH_SLOT (&Slots)[3]) {
  for (PATH_SLOT &slot : Slots) {
    if (*slot.Text == nullptr) continue;
    *slot.Path = FromText->ConvertTextToDevicePath(*slot.Text);
    if (*slot.Path == nullptr) return EFI_INVALID_PARAMETER;
    PoolFree(*slot.Text);
    *slot.Text = nullptr;
  }
  return EFI_SUCCESS;
}

// Step 6: one byte per character; a character above 0xFF keeps its low 8 bits.
CHAR8 *CommandLineNarrow(const CHAR16 *Text) {
  const UINTN length = StrLen(Text);
  auto *narrow = static_cast<CHAR8 *>(PoolAlloc(length + 1));
  if (narrow == nullptr) return nullptr;
  for (UINTN i = 0; i < length; ++i) narrow[i] = CHAR8(UINT8(Text[i]));
  narrow[length] = 0;
  return narrow;
}

// Step 7: the lowest start of the system memory regions, 0 when none is known. The regions
// stay in Regions until the boot has been tried.
EFI_PHYSICAL_ADDRESS SystemMemoryBase(LIST_LINK *Regions) {
  CollectSystemMemory(Regions);
  EFI_PHYSICAL_ADDRESS base = 0;
  bool found = false;
  for (LIST_LINK *link = Regions->ForwardLink; link != Regions; link = link->ForwardLink) {
    const auto *region = reinterpret_cast<const SYSTEM_MEMORY_REGION *>(link);
    if (!found || region->PhysicalStart < base) base = region->PhysicalStart;
    found = true;
  }
  return base;
}

// Steps 3 to 9: everything between the registration of the strings and the release.
EFI_STATUS ParseConvertAndStart(EFI_HANDLE ImageHandle, EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *FromText,
                                BOOT_ARGUMENTS *Args, BOOT_INPUTS *Inputs) {
  PATH_SLOT slots[3] = {
      {&Args->KernelPath, &Inputs->Kernel}, {&Args->FdtPath, &Inputs->Fdt}, {&Args->InitrdPath, &Inputs->Initrd}};

  VOID *parameters = nullptr;
  const bool shellForm =
      !EFI_ERROR(gBS->HandleProtocol(ImageHandle, &gEfiShellParametersProtocolGuid, &parameters));
  EFI_STATUS status = shellForm ? ParseShellArguments(Args) : ParseLoadOptions(Args);
  if (EFI_ERROR(status)) return status;
  if (shellForm) ShellPathsResolve(slots);

  status = TextPathsConvert(FromText, slots);
  if (EFI_ERROR(status)) return status;

  if (Args->CommandLine != nullptr) {
    Inputs->CommandLine = CommandLineNarrow(Args->CommandLine);
    if (Inputs->CommandLine == nullptr) return EFI_OUT_OF_RESOURCES;
  }

  LIST_LINK regions;
  const EFI_PHYSICAL_ADDRESS base = SystemMemoryBase(&regions);
  if (Args->AtagMachineId != ATAG_MACHINE_ID_NONE) {
    status = StartKernelWithAtags(base, Inputs->Kernel, Inputs->Initrd, Inputs->CommandLine, Args->AtagMachineId);
  } else {
    status = StartKernelWithFdt(base, Inputs->Kernel, Inputs->Initrd, Inputs->Fdt, Inputs->CommandLine);
  }
  // Only reached when the start failed.
  SystemMemoryRelease(&regions);
  return status;
}

}  // namespace

VOID BootArgumentsRelease(BOOT_ARGUMENTS *Args) {
  PoolFree(Args->KernelPath);
  PoolFree(Args->FdtPath);
  PoolFree(Args->InitrdPath);
  PoolFree(Args->CommandLine);
  *Args = {};
  Args->AtagMachineId = ATAG_MACHINE_ID_NONE;
}

EFI_STATUS KernelLoaderMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  VOID *fromText = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiDevicePathFromTextProtocolGuid, nullptr, &fromText)) || fromText == nullptr)
    return EFI_NOT_FOUND;
  // Without the HII database and string services nothing can be registered.
  if (HiiDatabaseApi == nullptr || HiiStringApi == nullptr) return EFI_NOT_FOUND;
  gLoaderStrings = HiiPackagesRegister(&gLoaderStringPackageListGuid, ImageHandle, kLoaderStringPackage.Bytes,
                                       static_cast<const UINT8 *>(nullptr));
  if (gLoaderStrings == nullptr) return EFI_NOT_FOUND;

  BOOT_ARGUMENTS args = {};
  args.AtagMachineId = ATAG_MACHINE_ID_NONE;
  BOOT_INPUTS inputs = {};
  const EFI_STATUS status =
      ParseConvertAndStart(ImageHandle, static_cast<EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *>(fromText), &args, &inputs);

  BootArgumentsRelease(&args);
  BootInputsRelease(&inputs);
  if (EFI_ERROR(status)) PrintLoaderMessage(nullptr, LDR_STR_BOOT_ERROR, status);
  HiiPackagesUnregister(gLoaderStrings);
  gLoaderStrings = nullptr;
  return status;
}

EFI_STATUS EFIAPI QuarrowEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  if (SystemTable->Hdr.Revision < gLoaderConfig.MinimumFirmwareRevision) return EFI_INCOMPATIBLE_VERSION;

  // Library set-up, in order; failures here are not reported. No interrupt-controller probe
  // is needed: the kernel start writes the GICv2 distributor of the board profile.
  UefiGlobalsInit(ImageHandle, SystemTable);
  HiiServicesLocate();
  ConfigTableLookup(&gEfiHobListGuid, &gLoaderHobList);
  ConfigTableLookup(&gEfiDxeServicesTableGuid, &gLoaderDxeServices);
  if (gLoaderConfig.ShellAutoInitialize) ShellAccessStartup(ImageHandle);
  if (gLoaderConfig.TimingReportEnabled) ArchTimerCheck();

  const EFI_STATUS status = KernelLoaderMain(ImageHandle, SystemTable);
  ShellAccessTeardown();
  return status;
}
