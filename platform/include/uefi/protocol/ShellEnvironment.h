// The older shell's two protocols: the shell environment (one per shell, recognised by the
// signature GUID it carries at byte 96) and the shell interface on the image handle of each
// program it starts, which carries the program's argument vector.
//
// Of the environment only the signature and the version that follows it are read; the
// service slots before them are kept as opaque pointers so the signature sits where the
// older shell puts it.
#pragma once

#include <uefi/Types.h>
#include <uefi/protocol/LoadedImage.h>

inline constexpr EFI_GUID gEfiShellEnvironment2Guid = {
    0x47c7b221, 0xc42a, 0x11d2, {0x8e, 0x57, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
inline constexpr EFI_GUID gEfiShellInterfaceGuid = {
    0x47c7b223, 0xc42a, 0x11d2, {0x8e, 0x57, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
// The signature an environment of the extended kind carries in SESGuid.
inline constexpr EFI_GUID gEfiShellEnvironment2ExtSignatureGuid = {
    0xd2c18636, 0x40e5, 0x4eb5, {0xa3, 0x1b, 0x36, 0x69, 0x5f, 0xd4, 0x2c, 0x87}};

inline constexpr UINTN SHELL_ENVIRONMENT2_SERVICE_SLOTS = 12;

struct EFI_SHELL_ENVIRONMENT2 {
  VOID *Services[SHELL_ENVIRONMENT2_SERVICE_SLOTS];  // the older services; none is called
  EFI_GUID SESGuid;
  UINT32 MajorVersion;
  UINT32 MinorVersion;
};
static_assert(offsetof(EFI_SHELL_ENVIRONMENT2, SESGuid) == 96);
static_assert(offsetof(EFI_SHELL_ENVIRONMENT2, MajorVersion) == 112);

// Attributes of one argument (the ArgInfo array, Argc entries).
struct EFI_SHELL_ARG_INFO {
  UINT32 Attributes;
};
inline constexpr UINT32 ARG_NO_ATTRIB = 0x0;
inline constexpr UINT32 ARG_IS_QUOTED = 0x1;
inline constexpr UINT32 ARG_PARTIALLY_QUOTED = 0x2;
inline constexpr UINT32 ARG_FIRST_HALF_QUOTED = 0x4;
inline constexpr UINT32 ARG_FIRST_CHAR_IS_ESC = 0x8;

struct EFI_SHELL_INTERFACE {
  EFI_HANDLE ImageHandle;
  EFI_LOADED_IMAGE_PROTOCOL *Info;
  CHAR16 **Argv;
  UINTN Argc;
  CHAR16 **RedirArgv;  // redirection arguments, removed from Argv
  UINTN RedirArgc;
  VOID *StdIn;  // the program's files (file protocol interfaces)
  VOID *StdOut;
  VOID *StdErr;
  EFI_SHELL_ARG_INFO *ArgInfo;
  BOOLEAN EchoOn;
};
static_assert(sizeof(EFI_SHELL_INTERFACE) == 88);
static_assert(offsetof(EFI_SHELL_INTERFACE, Argv) == 16);
static_assert(offsetof(EFI_SHELL_INTERFACE, Argc) == 24);
static_assert(offsetof(EFI_SHELL_INTERFACE, ArgInfo) == 72);
static_assert(offsetof(EFI_SHELL_INTERFACE, EchoOn) == 80);
