// Quarrow's entry and command line: the image's start-up, the main operation, both argument
// forms (boot-manager load options and the shell's argument vector) and the loader's
// console messages.
#pragma once

#include <uefi/Uefi.h>
#include <uefi/protocol/HiiDatabase.h>

// What the command line asks for. Owned by KernelLoaderMain; every text is pool memory.
struct BOOT_ARGUMENTS {
  CHAR16 *KernelPath;   // required
  CHAR16 *FdtPath;      // -d, or null
  CHAR16 *InitrdPath;   // -f, or null
  CHAR16 *CommandLine;  // -c, or null
  UINTN AtagMachineId;  // -a, or ATAG_MACHINE_ID_NONE
};

inline constexpr UINTN ATAG_MACHINE_ID_NONE = 0xFFFFFFFF;

// Clears every text (released) and sets the machine id to none.
VOID BootArgumentsRelease(BOOT_ARGUMENTS *Args);

// ---- QuarrowEfiApp.cpp

// The image's entry: the firmware check, library set-up, KernelLoaderMain, shell teardown.
EFI_STATUS EFIAPI QuarrowEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// The main operation, run after library set-up. Returns only when the boot did not start.
EFI_STATUS KernelLoaderMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Tables the start-up finds among the configuration tables (null when absent), for the image
// sources and the device-tree preparation.
extern VOID *gLoaderHobList;
extern VOID *gLoaderDxeServices;

// ---- QuarrowLoadOptions.cpp: the boot-manager form

// Reads the image's load options into Args (all outputs start cleared).
EFI_STATUS ParseLoadOptions(BOOT_ARGUMENTS *Args);
// Cuts one token off the text at *Cursor into a fresh pool string *Token (spaces separate
// tokens, double quotes protect spaces, a caret makes the next character literal). On
// success the cursor rests on the character that ended the token; EFI_NOT_FOUND (cursor
// unchanged) when nothing remains to copy; EFI_OUT_OF_RESOURCES.
EFI_STATUS NextOptionToken(CHAR16 **Cursor, CHAR16 **Token);

// ---- QuarrowShellApp.cpp: the shell form

EFI_STATUS ParseShellArguments(BOOT_ARGUMENTS *Args);

// ---- QuarrowHelper.cpp: console messages

// The loader's string package list while a run has it registered, else null.
extern EFI_HII_HANDLE gLoaderStrings;

// Prints loader string StringId formatted with the arguments (print-engine conversions; %c
// takes a UINTN), cut to 79 characters. Language null: the platform's. EFI_OUT_OF_RESOURCES
// when the string cannot be fetched. StringId is an EFI_STRING_ID passed as a UINTN: va_start
// after a parameter that is promoted (a 16-bit one) is undefined.
EFI_STATUS PrintLoaderMessage(const CHAR8 *Language, UINTN StringId, ...);
// Prints the usage text line by line; nothing when it cannot be fetched.
VOID PrintLoaderUsage();
