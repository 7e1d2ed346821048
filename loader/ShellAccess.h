// Shell parameter access: finding the shell's protocols at start-up (the current shell's
// protocol and parameters, or the older shell's environment and interface), and parsing the
// argument vector against a check list into a package of flags, values and positional items.
#pragma once

#include <uefi/Uefi.h>
#include <uefi/protocol/Shell.h>

#include "lib/base/List.h"

enum SHELL_ARG_KIND : UINT32 {
  ArgFlag = 0,         // no value
  ArgValue = 1,        // one value
  ArgPosition = 2,     // positional items only
  ArgStart = 3,        // a flag matched as a prefix ("-foo" for "-f")
  ArgDoubleValue = 4,  // two values
  ArgMaxValue = 5,     // every following argument
  ArgTimeValue = 6,    // one value, which may be a time such as 1:30
  ArgKindMax = 7,      // ends a check list
};

struct SHELL_ARG_SPEC {
  const CHAR16 *Name;  // with its leading '-'
  SHELL_ARG_KIND Kind;
};

// One element of a package. Flags carry Name and Position all-ones; positional items carry
// no Name and their ordinal, the program name being 0.
struct SHELL_ARG_ITEM {
  LIST_LINK Link;
  CHAR16 *Name;
  SHELL_ARG_KIND Kind;
  CHAR16 *Value;  // several values joined by single spaces; null when none
  UINTN Position;
};

static_assert(offsetof(SHELL_ARG_ITEM, Link) == 0, "package links lead straight to their items");

inline constexpr UINTN SHELL_ARG_NO_POSITION = ~UINTN(0);

// ---- ShellAccess.cpp

// The start-up work, run by the image's entry; EFI_NOT_FOUND when no shell was found (not
// reported). ShellAccessTeardown closes what it opened and clears the state.
EFI_STATUS ShellAccessStartup(EFI_HANDLE ImageHandle);
VOID ShellAccessTeardown();
// Makes sure shell access is set up: with automatic initialisation, the start-up's result;
// otherwise the start-up is repeated.
EFI_STATUS ShellAccessInit();
// The current shell's protocol, or null (no shell, or only the older one).
EFI_SHELL_PROTOCOL *ShellAccessShell();
// The argument vector of the shell in use; false when there is none.
bool ShellAccessArguments(CHAR16 ***Argv, UINTN *Argc);

// Comparison without regard to case, through the Unicode collation service (located on first
// use and kept), or ASCII case folding when the firmware has none. Length counts characters
// of both strings to compare (an earlier NUL ends the comparison); ~0 compares whole strings.
bool ShellNamesEqual(const CHAR16 *First, const CHAR16 *Second, UINTN Length);

// ---- ShellArgs.cpp

// Parses the shell's arguments against CheckList (ended by an ArgKindMax entry). A flag not on
// the list gives EFI_VOLUME_CORRUPTED and, when ProblemArgument is given, a pool copy of it.
// With AutoPageBreak, a "-b" switches the shell's page-break mode on. With
// AlwaysAllowNumbers, "-5" or "+0x1F" are values, not flags. *Package is null for an empty
// argument vector.
EFI_STATUS ShellArgsParse(const SHELL_ARG_SPEC *CheckList, LIST_LINK **Package, CHAR16 **ProblemArgument,
                          BOOLEAN AutoPageBreak, BOOLEAN AlwaysAllowNumbers);
bool ShellArgsFlag(const LIST_LINK *Package, const CHAR16 *Name);
const CHAR16 *ShellArgsValue(const LIST_LINK *Package, const CHAR16 *Name);
const CHAR16 *ShellArgsPositional(const LIST_LINK *Package, UINTN Position);
UINTN ShellArgsCount(const LIST_LINK *Package);
VOID ShellArgsFree(LIST_LINK *Package);
