/*
 * Finds the protocols through which a shell hands the image its arguments, and holds them in one
 * static state. Start-up first clears that state, then tries the current shell's pair of protocols
 * and, failing that, the older shell's pair; a half-found pair is closed again before the search
 * moves on or gives up. The accessors only read the state, so a start-up, direct or through
 * ShellAccessInit, has to come before them. The name comparison works without a shell and keeps
 * its own cached collation service, which teardown forgets along with the rest.
 */
#include "loader/ShellAccess.h"

#include <uefi/protocol/ShellEnvironment.h>
#include <uefi/protocol/ShellParameters.h>
#include <uefi/protocol/UnicodeCollation.h>

#include "lib/base/Base.h"
#include "loader/LoaderConfig.h"

namespace {

// What start-up found. Either the current pair (Shell and Parameters) or the older pair
// (Environment and Interface) is complete, or nothing is held.
struct SHELL_ACCESS_STATE {
  // The agent named in every open and close here. It stays set when no shell was found, so that a
  // repeated start-up can use it again.
  EFI_HANDLE ImageHandle;
  EFI_SHELL_PROTOCOL *Shell;
  bool ShellOpened;  // opened on the image handle (a located instance is not opened)
  EFI_SHELL_PARAMETERS_PROTOCOL *Parameters;
  EFI_SHELL_ENVIRONMENT2 *Environment;
  // The environment may sit on a handle other than the image's, and closing it needs the handle it
  // was opened on.
  EFI_HANDLE EnvironmentHandle;
  EFI_SHELL_INTERFACE *Interface;
  // Tells a start-up that found nothing from one that has not run.
  bool Started;
  EFI_STATUS StartupStatus;
};

SHELL_ACCESS_STATE gShellAccess;

EFI_UNICODE_COLLATION2_PROTOCOL *gCollation;
// Set even when the lookup fails, so a firmware without the service is asked once, not at each
// comparison.
bool gCollationLocated;

// Handle is where the protocol lives; the image is the agent. The state's ImageHandle must
// therefore be set before any search begins. Failure of any kind comes back as null.
VOID *OpenOnImage(EFI_HANDLE Handle, const EFI_GUID *Guid) {
  VOID *interface = nullptr;
  if (EFI_ERROR(gBS->OpenProtocol(Handle, Guid, &interface, gShellAccess.ImageHandle, nullptr,
                                  EFI_OPEN_PROTOCOL_GET_PROTOCOL)))
    return nullptr;
  return interface;
}

VOID CloseOnImage(EFI_HANDLE Handle, const EFI_GUID *Guid) {
  gBS->CloseProtocol(Handle, Guid, gShellAccess.ImageHandle, nullptr);
}

// A null environment counts as unsigned, so callers must still test for null before they close a
// rejected one.
bool HasSignature(const EFI_SHELL_ENVIRONMENT2 *Environment) {
  return Environment != nullptr &&
         CompareMem(&Environment->SESGuid, &gEfiShellEnvironment2ExtSignatureGuid, sizeof(EFI_GUID)) == 0;
}

// Succeeds only with both protocols in hand; otherwise it undoes its own work, so that the search
// for the older shell starts from empty fields.
bool FindCurrentShell() {
  EFI_HANDLE image = gShellAccess.ImageHandle;
  gShellAccess.Shell = static_cast<EFI_SHELL_PROTOCOL *>(OpenOnImage(image, &gEfiShellProtocolGuid));
  gShellAccess.ShellOpened = gShellAccess.Shell != nullptr;
  if (gShellAccess.Shell == nullptr) {
    // The image handle may not carry the shell protocol, so any instance in the system will do.
    // ShellOpened stays false for it, which keeps the close calls away from something never
    // opened.
    VOID *located = nullptr;
    if (!EFI_ERROR(gBS->LocateProtocol(&gEfiShellProtocolGuid, nullptr, &located))) {
      gShellAccess.Shell = static_cast<EFI_SHELL_PROTOCOL *>(located);
    }
  }
  gShellAccess.Parameters =
      static_cast<EFI_SHELL_PARAMETERS_PROTOCOL *>(OpenOnImage(image, &gEfiShellParametersProtocolGuid));
  if (gShellAccess.Shell != nullptr && gShellAccess.Parameters != nullptr) return true;

  if (gShellAccess.ShellOpened) CloseOnImage(image, &gEfiShellProtocolGuid);
  if (gShellAccess.Parameters != nullptr) CloseOnImage(image, &gEfiShellParametersProtocolGuid);
  gShellAccess.Shell = nullptr;
  gShellAccess.ShellOpened = false;
  gShellAccess.Parameters = nullptr;
  return false;
}

// The environment on the image handle when it carries the signature, else on the first
// handle carrying one that does.
bool FindOlderEnvironment() {
  EFI_HANDLE image = gShellAccess.ImageHandle;
  auto *environment = static_cast<EFI_SHELL_ENVIRONMENT2 *>(OpenOnImage(image, &gEfiShellEnvironment2Guid));
  if (HasSignature(environment)) {
    gShellAccess.Environment = environment;
    gShellAccess.EnvironmentHandle = image;
    return true;
  }
  if (environment != nullptr) CloseOnImage(image, &gEfiShellEnvironment2Guid);

  UINTN count = 0;
  EFI_HANDLE *handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiShellEnvironment2Guid, nullptr, &count, &handles))) {
    return false;
  }
  // The loop ends at the first signed environment. It relies on Environment being null on entry,
  // as it is after teardown.
  for (UINTN i = 0; i < count && gShellAccess.Environment == nullptr; ++i) {
    environment = static_cast<EFI_SHELL_ENVIRONMENT2 *>(OpenOnImage(handles[i], &gEfiShellEnvironment2Guid));
    if (HasSignature(environment)) {
      gShellAccess.Environment = environment;
      gShellAccess.EnvironmentHandle = handles[i];
    } else if (environment != nullptr) {
      // Rejected environments are closed at once, because the state remembers just one for
      // teardown.
      CloseOnImage(handles[i], &gEfiShellEnvironment2Guid);
    }
  }
  // LocateHandleBuffer leaves its buffer to the caller. The chosen handle was copied out, so it
  // outlives the buffer.
  PoolFree(handles);
  return gShellAccess.Environment != nullptr;
}

bool FindOlderShell() {
  const bool environment = FindOlderEnvironment();
  // Opened even when no environment was found; the cleanup below closes whichever half exists.
  gShellAccess.Interface =
      static_cast<EFI_SHELL_INTERFACE *>(OpenOnImage(gShellAccess.ImageHandle, &gEfiShellInterfaceGuid));
  if (environment && gShellAccess.Interface != nullptr) return true;

  if (gShellAccess.Environment != nullptr) CloseOnImage(gShellAccess.EnvironmentHandle, &gEfiShellEnvironment2Guid);
  if (gShellAccess.Interface != nullptr) CloseOnImage(gShellAccess.ImageHandle, &gEfiShellInterfaceGuid);
  gShellAccess.Environment = nullptr;
  gShellAccess.EnvironmentHandle = nullptr;
  gShellAccess.Interface = nullptr;
  return false;
}

EFI_UNICODE_COLLATION2_PROTOCOL *Collation() {
  if (!gCollationLocated) {
    VOID *interface = nullptr;
    if (!EFI_ERROR(gBS->LocateProtocol(&gEfiUnicodeCollation2ProtocolGuid, nullptr, &interface))) {
      gCollation = static_cast<EFI_UNICODE_COLLATION2_PROTOCOL *>(interface);
    }
    gCollationLocated = true;
  }
  return gCollation;
}

// Lowers a to z by 32, so 'a' (97) becomes 'A' (65); other characters pass unchanged.
CHAR16 AsciiFold(CHAR16 c) { return c >= u'a' && c <= u'z' ? CHAR16(c - (u'a' - u'A')) : c; }

}  // namespace

EFI_STATUS ShellAccessStartup(EFI_HANDLE ImageHandle) {
  // Closes what an earlier start-up opened, so repeating it does not pile up opens.
  ShellAccessTeardown();
  gShellAccess.ImageHandle = ImageHandle;
  gShellAccess.Started = true;
  // The older shell is looked for only when the current one is not complete.
  gShellAccess.StartupStatus = FindCurrentShell() || FindOlderShell() ? EFI_SUCCESS : EFI_NOT_FOUND;
  return gShellAccess.StartupStatus;
}

VOID ShellAccessTeardown() {
  // A null handle means nothing was opened, so a second teardown closes nothing. The closes must
  // come before the state is cleared, since they read the handles from it.
  if (gShellAccess.ImageHandle != nullptr) {
    EFI_HANDLE image = gShellAccess.ImageHandle;
    if (gShellAccess.ShellOpened) CloseOnImage(image, &gEfiShellProtocolGuid);
    if (gShellAccess.Parameters != nullptr) CloseOnImage(image, &gEfiShellParametersProtocolGuid);
    if (gShellAccess.Environment != nullptr)
      CloseOnImage(gShellAccess.EnvironmentHandle, &gEfiShellEnvironment2Guid);
    if (gShellAccess.Interface != nullptr) CloseOnImage(image, &gEfiShellInterfaceGuid);
  }
  gShellAccess = {};
  gCollation = nullptr;
  gCollationLocated = false;
}

EFI_STATUS ShellAccessInit() {
  // The start-up already did the work; its result stands (a shell that was not found at
  // start-up is not there now either).
  if (gLoaderConfig.ShellAutoInitialize && gShellAccess.Started) return gShellAccess.StartupStatus;
  // Taken into a local because the start-up clears the state before it stores the handle again.
  EFI_HANDLE image = gShellAccess.ImageHandle != nullptr ? gShellAccess.ImageHandle : gImageHandle;
  return ShellAccessStartup(image);
}

EFI_SHELL_PROTOCOL *ShellAccessShell() { return gShellAccess.Shell; }

// The vector is the shell's own, not a copy. Without a shell, Argv and Argc are left untouched.
bool ShellAccessArguments(CHAR16 ***Argv, UINTN *Argc) {
  if (gShellAccess.Parameters != nullptr) {
    *Argv = gShellAccess.Parameters->Argv;
    *Argc = gShellAccess.Parameters->Argc;
    return true;
  }
  if (gShellAccess.Interface != nullptr) {
    *Argv = gShellAccess.Interface->Argv;
    *Argc = gShellAccess.Interface->Argc;
    return true;
  }
  return false;
}

bool ShellNamesEqual(const CHAR16 *First, const CHAR16 *Second, UINTN Length) {
  EFI_UNICODE_COLLATION2_PROTOCOL *collation = Collation();
  if (collation == nullptr || Length != ~UINTN(0)) {
    // Prefix comparisons fold ASCII case themselves rather than copy both strings for the
    // collation service; check-list names are ASCII.
    for (UINTN i = 0; i < Length; ++i) {
      // The difference test comes before the NUL test, so when one string is shorter the loop
      // stops at its terminator and reads past neither.
      if (AsciiFold(First[i]) != AsciiFold(Second[i])) return false;
      if (First[i] == 0) return true;
    }
    return true;
  }
  return collation->StriColl(collation, const_cast<CHAR16 *>(First), const_cast<CHAR16 *>(Second)) == 0;
}
