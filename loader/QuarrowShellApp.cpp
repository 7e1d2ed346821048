// The shell form of the command line: the shell's argument vector against the loader's
// check list.
#include "lib/base/Base.h"
#include "loader/LoaderStrings.h"
#include "loader/Quarrow.h"
#include "loader/ShellAccess.h"

namespace {

// Names are matched without regard to case, so "-F" works as "-f". The parser walks the entries
// until it meets ArgKindMax, so that one must stay last.
constexpr SHELL_ARG_SPEC kLoaderCheckList[] = {
    {u"-f", ArgValue}, {u"-d", ArgValue}, {u"-c", ArgValue}, {u"-a", ArgValue}, {nullptr, ArgKindMax},
};

// The program name and the kernel path.
constexpr UINTN kPositionalItems = 2;

CHAR16 *CopyText(const CHAR16 *Text) { return static_cast<CHAR16 *>(PoolAllocCopy(StrSize(Text), Text)); }

// A copy of the -c value without one pair of enclosing double quotes.
CHAR16 *CommandLineCopy(const CHAR16 *Value) {
  const UINTN length = StrLen(Value);
  // The length test keeps a lone quote from counting as both ends of a pair, which would make
  // length - 2 wrap. The quoted text "a b" has length 5 and keeps 3 characters; an empty pair of
  // quotes gives an empty string, not null.
  const bool quoted = length >= 2 && Value[0] == u'"' && Value[length - 1] == u'"';
  const UINTN kept = quoted ? length - 2 : length;
  auto *copy = static_cast<CHAR16 *>(PoolAlloc((kept + 1) * sizeof(CHAR16)));
  if (copy == nullptr) return nullptr;
  CopyMem(copy, Value + (quoted ? 1 : 0), kept * sizeof(CHAR16));
  copy[kept] = 0;
  return copy;
}

// Steps 3 to 6 over a parsed package.
EFI_STATUS ArgumentsFromPackage(const LIST_LINK *Package, BOOT_ARGUMENTS *Args) {
  // Flags are not counted, so "-?" alone leaves just the program name, a count of 1, and ends in
  // the usage text.
  if (ShellArgsCount(Package) != kPositionalItems) {
    PrintLoaderUsage();
    return EFI_INVALID_PARAMETER;
  }
  const CHAR16 *atag = ShellArgsValue(Package, u"-a");
  if (atag != nullptr) {
    // "-d" given without a value still counts.
    if (ShellArgsFlag(Package, u"-d")) {
      PrintLoaderMessage(nullptr, LDR_STR_ATAG_WITH_FDT);
      return EFI_INVALID_PARAMETER;
    }
    Args->AtagMachineId = StrDecimalValue(atag);
  }

  const CHAR16 *kernel = ShellArgsPositional(Package, 1);
  if (kernel == nullptr) return EFI_INVALID_PARAMETER;
  // Strings are copied because the package is freed before the caller sees Args. A failure part
  // way leaves the earlier copies in Args for ParseShellArguments to release.
  if ((Args->KernelPath = CopyText(kernel)) == nullptr) return EFI_OUT_OF_RESOURCES;
  const CHAR16 *fdt = ShellArgsValue(Package, u"-d");
  if (fdt != nullptr && (Args->FdtPath = CopyText(fdt)) == nullptr) return EFI_OUT_OF_RESOURCES;
  const CHAR16 *initrd = ShellArgsValue(Package, u"-f");
  if (initrd != nullptr && (Args->InitrdPath = CopyText(initrd)) == nullptr) return EFI_OUT_OF_RESOURCES;
  const CHAR16 *commandLine = ShellArgsValue(Package, u"-c");
  if (commandLine != nullptr && (Args->CommandLine = CommandLineCopy(commandLine)) == nullptr)
    return EFI_OUT_OF_RESOURCES;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS ParseShellArguments(BOOT_ARGUMENTS *Args) {
  *Args = {};
  // Set after the clearing and before the first return, so it stands unless "-a" supplies a
  // number.
  Args->AtagMachineId = ATAG_MACHINE_ID_NONE;
  if (EFI_ERROR(ShellAccessInit())) return EFI_ABORTED;

  LIST_LINK *package = nullptr;
  CHAR16 *problem = nullptr;
  // The final FALSE makes a negative number a flag: "-a -5" ends in EFI_VOLUME_CORRUPTED.
  EFI_STATUS status = ShellArgsParse(kLoaderCheckList, &package, &problem, TRUE, FALSE);
  if (EFI_ERROR(status)) {
    if (status == EFI_VOLUME_CORRUPTED && problem != nullptr) {
      PrintLoaderMessage(nullptr, LDR_STR_BAD_PARAMETER, static_cast<const CHAR16 *>(problem));
    }
    PoolFree(problem);
    return status;
  }

  status = ArgumentsFromPackage(package, Args);
  ShellArgsFree(package);
  if (EFI_ERROR(status)) BootArgumentsRelease(Args);
  return status;
}
