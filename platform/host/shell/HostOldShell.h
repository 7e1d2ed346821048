// The older shell's protocols: the shell environment, with the signature GUID at byte 96,
// and the shell interface with the argument vector on the program's image handle.
//
//   host::OldShell old(image, {u"Quarrow", u"Image"});
//
// Placement and signature are chosen per test, so the loader's search can be tried on every
// arrangement: the environment on the image handle or on a handle of its own, with the right
// signature or another GUID there. The environment's service slots are null.
#pragma once

#include <uefi/Uefi.h>
#include <uefi/protocol/ShellEnvironment.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "platform/host/Firmware.h"

namespace host {

struct OldShellConfig {
  bool environmentOnImage = true;  // else on a handle of its own
  bool signature = true;           // else SESGuid holds another GUID
  bool interface = true;           // install the shell interface on the image handle
};

class OldShell {
 public:
  OldShell(EFI_HANDLE image, std::initializer_list<const char16_t *> argv, OldShellConfig config = {},
           Firmware &firmware = Firmware::Current());
  ~OldShell();
  OldShell(const OldShell &) = delete;
  OldShell &operator=(const OldShell &) = delete;

  EFI_SHELL_ENVIRONMENT2 *Environment() { return &environment_; }
  EFI_SHELL_INTERFACE *Interface() { return &interface_; }
  EFI_HANDLE EnvironmentHandle() const { return environmentHandle_; }

 private:
  Firmware &firmware_;
  EFI_HANDLE image_;
  OldShellConfig config_;
  EFI_HANDLE environmentHandle_ = nullptr;
  EFI_SHELL_ENVIRONMENT2 environment_{};
  EFI_SHELL_INTERFACE interface_{};
  std::vector<std::u16string> storage_;
  std::vector<CHAR16 *> argv_;
};

}  // namespace host
